// Calibration and RadialProfile at the library boundary: X and Y, the profile, what is written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "beads.h"
#include "radialprofile.h"

using namespace kestrumtest;

namespace {

constexpr int kRows = 90, kCols = 100;
const synth::Bead kBead{47.3, 41.6, 8.0};

struct CalibrationResult {
    double x, y;
    std::vector<double> profile;
};

CalibrationResult Calibrate(HostBlock& image, int x, int y, int cross, int thickness) {
    const int r = cross / 2;
    HostBlock profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
    CalibrationResult out{};
    Calibration(x, y, cross, thickness, Handle<Array2d>(image), &out.x, &out.y,
                Handle<Array1d>(profile));
    out.profile = ProfileOf(profile, r);
    return out;
}

}  // namespace

// The profile follows the bead's intensity at each radius; binning spreads a ring over two
// pixel widths, most where the dark core falls off steeply within two pixels of the centre.
TEST(Calibration, FindsTheRingCentreAndItsProfile) {
    HostBlock image = BeadImage(kRows, kCols, {kBead});
    const synth::BeadParams p = Noiseless();
    for (int cross : {32, 64}) {
        const CalibrationResult c = Calibrate(image, 47, 42, cross, 3);
        EXPECT_NEAR(c.x, kBead.x, 0.05) << cross;
        EXPECT_NEAR(c.y, kBead.y, 0.05) << cross;
        std::vector<double> expected(size_t(cross / 2));
        kestrum::BinRadialProfile(cross, c.x, c.y, expected.data(), Handle<Array2d>(image));
        EXPECT_EQ(c.profile, expected);
        for (int r = 0; r < cross / 2; ++r)
            EXPECT_NEAR(c.profile[size_t(r)], p.background * synth::BeadFactor(p, r, kBead.z),
                        r < 2 ? 6 : 4)
                << cross << " " << r;
    }
}

TEST(RadialProfile, AtTheCalibrationCentreAsFloatsGivesTheCalibrationProfile) {
    HostBlock image = BeadImage(kRows, kCols, {kBead});
    for (int cross : {32, 33}) {
        const CalibrationResult c = Calibrate(image, 47, 42, cross, 3);
        const int r = cross / 2;
        HostBlock profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
        const float fx = float(c.x), fy = float(c.y);
        RadialProfile(cross, fx, fy, Handle<Array1d>(profile), Handle<Array2d>(image));
        const std::vector<double> got = ProfileOf(profile, r);
        std::vector<double> widened(static_cast<size_t>(r));
        kestrum::BinRadialProfile(cross, double(fx), double(fy), widened.data(),
                                  Handle<Array2d>(image));
        EXPECT_EQ(got, widened);
        for (int k = 0; k < r; ++k) EXPECT_NEAR(got[size_t(k)], c.profile[size_t(k)], 1e-3) << k;
    }
}

// The profile block holds three elements more than cross / 2 and a length field that says
// so; only the first cross / 2 elements change.
TEST(ProfileExports, WriteExactlyHalfTheCrossOfProfileElements) {
    HostBlock image = BeadImage(kRows, kCols, {kBead});
    for (int cross : {32, 33, 20, 21}) {
        const int r = cross / 2;
        for (bool calibration : {true, false}) {
            HostBlock profile = MakeBlock<double>({r + 3}, std::vector<double>(size_t(r + 3), -123.5));
            if (calibration) {
                double x, y;
                Calibration(47, 42, cross, 2, Handle<Array2d>(image), &x, &y,
                            Handle<Array1d>(profile));
            } else {
                RadialProfile(cross, 47.3f, 41.6f, Handle<Array1d>(profile),
                              Handle<Array2d>(image));
            }
            EXPECT_EQ(ah_dim(profile.bytes.data(), 0), r + 3);
            const std::vector<double> v = ProfileOf(profile, r + 3);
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
        HostBlock image = synth::DoubleImageBlock(
            c.rows, c.cols,
            flat ? std::vector<double>(size_t(c.rows) * c.cols, 100.0)
                 : BeadPixels(c.rows, c.cols, {{c.x + 0.3, c.y - 0.2, 8.0}}));
        const CalibrationResult r = Calibrate(image, c.x, c.y, c.cross, c.thickness);
        EXPECT_TRUE(std::isnan(r.x)) << c.what;
        EXPECT_TRUE(std::isnan(r.y)) << c.what;
        for (double v : r.profile) EXPECT_TRUE(std::isnan(v)) << c.what;
    }
    // The odd cross one column wider fits.
    HostBlock wider = BeadImage(80, 57, {{40.3, 39.8, 8.0}});
    const CalibrationResult r = Calibrate(wider, 40, 40, 33, 3);
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
}

TEST(RadialProfile, NonPositiveCrossWritesNothing) {
    HostBlock image = synth::DoubleImageBlock(10, 10, std::vector<double>(100, 1.0));
    HostBlock profile = MakeBlock<double>({1}, std::vector<double>{-5.0});
    for (int cross : {1, 0, -8}) {
        RadialProfile(cross, 5, 5, Handle<Array1d>(profile), Handle<Array2d>(image));
        EXPECT_EQ(ProfileOf(profile, 1)[0], -5.0) << cross;
    }
}
