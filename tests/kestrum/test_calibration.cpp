// Calibration and RadialProfile at the library boundary: X and Y, the profile, what is written.
#include <gtest/gtest.h>

#include <cmath>

#include "beads.h"
#include "radialprofile.h"

using namespace kestrumtest;

namespace {

constexpr int kRows = 90, kCols = 100;
const Bead kBead{47.3, 41.6, 8};

struct CalibrationResult {
    double x, y;
    std::vector<double> profile;
};

CalibrationResult Calibrate(Block& image, int x, int y, int cross, int thickness) {
    const int r = cross / 2;
    Block profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
    CalibrationResult out{};
    Calibration(x, y, cross, thickness, image.Handle<Array2d>(), &out.x, &out.y,
                profile.Handle<Array1d>());
    out.profile = Elements<double>(profile, 1);
    return out;
}

}  // namespace

TEST(Calibration, FindsTheRingCentreAndItsProfile) {
    Block image = ImageBlock(kRows, kCols, DrawBeads(kRows, kCols, {kBead}));
    for (int cross : {32, 64}) {
        const CalibrationResult c = Calibrate(image, 47, 42, cross, 3);
        EXPECT_NEAR(c.x, kBead.cx, 0.05) << cross;
        EXPECT_NEAR(c.y, kBead.cy, 0.05) << cross;
        std::vector<double> expected(size_t(cross / 2));
        kestrum::BinRadialProfile(cross, c.x, c.y, expected.data(), image.Handle<Array2d>());
        EXPECT_EQ(c.profile, expected);
        EXPECT_NEAR(c.profile[0], 150, 10);
        EXPECT_NEAR(c.profile[4], RingValue(4, 8), 4);
    }
}
