// Lateral tracking: the parabola fit, the peak fit at the ends, and shifts of the bead.
#include <gtest/gtest.h>

#include <cmath>

#include "beads.h"
#include "lateral.h"

using namespace kestrumtest;

TEST(FitParabola, FitsFivePointsOnAParabolaExactly) {
    struct Case {
        double a, b, c, t0, dt;
    };
    const Case cases[] = {{-0.7, 3.1, 12.5, 30, 1}, {2.0, -1.0, 0.25, -2, 1}, {0.3, 0.0, -4.0, -0.2, 0.1}};
    for (const Case& k : cases) {
        kestrum::FitPoint pts[5];
        for (int i = 0; i < 5; ++i) {
            const double t = k.t0 + i * k.dt;
            pts[i] = {t, k.a * t * t + k.b * t + k.c};
        }
        const kestrum::Parabola p = kestrum::FitParabola(5, pts);
        EXPECT_NEAR(p.a, k.a, 1e-9 * (1 + std::abs(k.a)));
        EXPECT_NEAR(p.b, k.b, 1e-8);
        EXPECT_NEAR(p.c, k.c, 1e-7);
    }
}
