// Calibration and RadialProfile at the library boundary: X and Y, the profile, what is written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

TEST(RadialProfile, AtTheCalibrationCentreAsFloatsGivesTheCalibrationProfile) {
    Block image = ImageBlock(kRows, kCols, DrawBeads(kRows, kCols, {kBead}));
    for (int cross : {32, 33}) {
        const CalibrationResult c = Calibrate(image, 47, 42, cross, 3);
        const int r = cross / 2;
        Block profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
        const float fx = float(c.x), fy = float(c.y);
        RadialProfile(cross, fx, fy, profile.Handle<Array1d>(), image.Handle<Array2d>());
        const std::vector<double> got = Elements<double>(profile, 1);
        std::vector<double> widened(static_cast<size_t>(r));
        kestrum::BinRadialProfile(cross, double(fx), double(fy), widened.data(),
                                  image.Handle<Array2d>());
        EXPECT_EQ(got, widened);
        for (int k = 0; k < r; ++k) EXPECT_NEAR(got[size_t(k)], c.profile[size_t(k)], 1e-3) << k;
    }
}

// The profile block holds three elements more than cross / 2 and a length field that says
// so; only the first cross / 2 elements change.
TEST(ProfileExports, WriteExactlyHalfTheCrossOfProfileElements) {
    Block image = ImageBlock(kRows, kCols, DrawBeads(kRows, kCols, {kBead}));
    for (int cross : {32, 33, 20, 21}) {
        const int r = cross / 2;
        for (bool calibration : {true, false}) {
            Block profile = MakeBlock<double>({r + 3}, std::vector<double>(size_t(r + 3), -123.5));
            if (calibration) {
                double x, y;
                Calibration(47, 42, cross, 2, image.Handle<Array2d>(), &x, &y,
                            profile.Handle<Array1d>());
            } else {
                RadialProfile(cross, 47.3f, 41.6f, profile.Handle<Array1d>(),
                              image.Handle<Array2d>());
            }
            EXPECT_EQ(ah_dim(profile.bytes.data(), 0), r + 3);
            const std::vector<double> v = Elements<double>(profile, 1);
            for (int k = 0; k < r + 3; ++k)
                EXPECT_EQ(v[size_t(k)] == -123.5, k >= r)
                    << cross << " " << calibration << " " << k;
        }
    }
}

// Inputs that do not fit give NaN for X, Y and the cross / 2 profile samples; the blocks are
// of exact size, so the sanitizer build sees any read beyond them.
TEST(Calibration, CrossThatDoesNotFitGivesNaN) {
    struct Case {
        const char* what;
        int x, y, cross, thickness, rows, cols;
    };
    const Case cases[] = {
        {"X arm leaves on the left", 15, 40, 32, 3, 80, 80},
        {"X arm leaves on the right", 65, 40, 32, 3, 80, 80},
        {"Y arm leaves at the top", 40, 15, 32, 3, 80, 80},
        {"Y arm leaves at the bottom", 40, 65, 32, 3, 80, 80},
        {"X arm too thick for the image", 40, 40, 32, 81, 80, 80},
        {"radial square leaves on the right (odd cross)", 40, 40, 33, 3, 80, 56},
        {"cross below 5", 40, 40, 4, 3, 80, 80},
        {"crossthickness below 1", 40, 40, 32, 0, 80, 80},
        {"flat image: no peak to fit", 40, 40, 32, 3, 80, 80},
    };
    for (const Case& c : cases) {
        const bool flat = std::string(c.what).starts_with("flat");
        Block image = ImageBlock(c.rows, c.cols,
                                 flat ? std::vector<double>(size_t(c.rows) * c.cols, 100.0)
                                      : DrawBeads(c.rows, c.cols, {{c.x + 0.3, c.y - 0.2, 8}}));
        const CalibrationResult r = Calibrate(image, c.x, c.y, c.cross, c.thickness);
        EXPECT_TRUE(std::isnan(r.x)) << c.what;
        EXPECT_TRUE(std::isnan(r.y)) << c.what;
        for (double v : r.profile) EXPECT_TRUE(std::isnan(v)) << c.what;
    }
    // The odd cross one column wider fits.
    Block wider = ImageBlock(80, 57, DrawBeads(80, 57, {{40.3, 39.8, 8}}));
    const CalibrationResult r = Calibrate(wider, 40, 40, 33, 3);
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
}

TEST(RadialProfile, NonPositiveCrossWritesNothing) {
    Block image = ImageBlock(10, 10, std::vector<double>(100, 1.0));
    Block profile = MakeBlock<double>({1}, std::vector<double>{-5.0});
    for (int cross : {1, 0, -8}) {
        RadialProfile(cross, 5, 5, profile.Handle<Array1d>(), image.Handle<Array2d>());
        EXPECT_EQ(Elements<double>(profile, 1)[0], -5.0) << cross;
    }
}
