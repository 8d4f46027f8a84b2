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
    const Case cases[] = {
        {-0.7, 3.1, 12.5, 30, 1}, {2.0, -1.0, 0.25, -2, 1}, {0.3, 0.0, -4.0, -0.2, 0.1}};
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

// A peak closer than two samples to either end has no five fit points around it.
TEST(FitArmPeaks, PeakAtTheEndsOfTheSelfConvolutionGivesNaN) {
    const int n = 16;
    std::vector<double> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[size_t(i)] = -(i - 7.5) * (i - 7.5);
    for (int peak : {0, 1, n - 2, n - 1}) {
        const kestrum::ArmPeaks p = kestrum::FitArmPeaks(n, s.data(), s.data(), peak, 7);
        EXPECT_TRUE(std::isnan(p.px)) << peak;
        EXPECT_NEAR(p.py, 7.5, 1e-9);
    }
    for (int peak : {2, n - 3})
        EXPECT_NEAR(kestrum::FitArmPeaks(n, s.data(), s.data(), peak, peak).px, 7.5, 1e-9) << peak;
}

// Shifting the image content and the rough position by the same whole pixels moves X and Y
// by exactly that shift.
TEST(LateralTracking, WholePixelShiftLeavesTheOffsetFromTheRoughPosition) {
    const int rows = 90, cols = 100, x = 47, y = 42;
    const std::vector<double> pixels = BeadPixels(rows, cols, {{47.3, 41.6, 8.0}});
    const double background = Noiseless().background;
    struct Shift {
        int dc, dr;
    };
    for (int cross : {32, 31}) {
        HostBlock image = synth::DoubleImageBlock(rows, cols, pixels);
        double x0, y0;
        HostBlock profile = MakeBlock<double>({cross / 2}, std::vector<double>(size_t(cross / 2)));
        Calibration(x, y, cross, 3, Handle<Array2d>(image), &x0, &y0, Handle<Array1d>(profile));
        for (Shift s : {Shift{5, -3}, Shift{-7, 2}, Shift{0, 9}}) {
            std::vector<double> moved(pixels.size(), background);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    if (r - s.dr >= 0 && r - s.dr < rows && c - s.dc >= 0 && c - s.dc < cols)
                        moved[size_t(r) * cols + c] = pixels[size_t(r - s.dr) * cols + (c - s.dc)];
            HostBlock shifted = synth::DoubleImageBlock(rows, cols, moved);
            double x1, y1;
            Calibration(x + s.dc, y + s.dr, cross, 3, Handle<Array2d>(shifted), &x1, &y1,
                        Handle<Array1d>(profile));
            EXPECT_NEAR(x1 - (x + s.dc), x0 - x, 1e-12) << cross << " " << s.dc;
            EXPECT_NEAR(y1 - (y + s.dr), y0 - y, 1e-12) << cross << " " << s.dr;
        }
    }
}

// An odd cross starts its arms half a sample early, so a centred bead reads about one pixel
// beyond its rough position on each axis.
TEST(LateralTracking, OddCrossReportsACentredBeadAboutOnePixelBeyond) {
    HostBlock image = BeadImage(80, 80, {{40, 40, 8.0}});
    double x, y;
    HostBlock profile = MakeBlock<double>({15}, std::vector<double>(15));
    Calibration(40, 40, 31, 1, Handle<Array2d>(image), &x, &y, Handle<Array1d>(profile));
    EXPECT_NEAR(x, 41, 0.1);
    EXPECT_NEAR(y, 41, 0.1);
    HostBlock even = MakeBlock<double>({16}, std::vector<double>(16));
    Calibration(40, 40, 32, 1, Handle<Array2d>(image), &x, &y, Handle<Array1d>(even));
    EXPECT_NEAR(x, 40, 0.1);
    EXPECT_NEAR(y, 40, 0.1);
}
