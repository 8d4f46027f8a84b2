// The sphere model: symmetric images, a blur and rings that move with height and differ on the
// two sides of focus, grey levels within the camera's range, refused parameters.
#include "beadmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

using synth::BeadParams;

BeadParams Sphere() {
    BeadParams p;
    p.model = synth::BeadModel::sphere;
    p.photons = 0;
    return p;
}

// I / background of one bead at height z along the radius, in steps of 1/4 px.
std::vector<double> Profile(const BeadParams& p, double z) {
    const synth::SphereField field(p.sphere, z, 64);
    std::vector<double> f;
    for (double r = 0; r < 64; r += 0.25) f.push_back(std::norm(1.0 + field.At(r)));
    return f;
}

// Radius beyond which the intensity stays within 2% of the background.
double BlurRadius(const std::vector<double>& f) {
    size_t last = 0;
    for (size_t i = 0; i < f.size(); ++i)
        if (std::fabs(f[i] - 1) > 0.02) last = i;
    return last * 0.25;
}

// Pixel centres at whole coordinates, samples symmetric about them: a bead on a pixel centre of
// an odd image renders an image that is its own mirror and transpose, and one mirrored about
// a column renders mirrored.
TEST(SphereModel, ImagesAreSymmetricAboutTheBead) {
    const BeadParams p = Sphere();
    const auto a = synth::RenderIdeal(p, 65, 65, {{32, 32, 12}});
    const auto b = synth::RenderIdeal(p, 65, 65, {{32.3, 30.6, -7}});
    const auto mirrored = synth::RenderIdeal(p, 65, 65, {{31.7, 30.6, -7}});
    for (int r = 0; r < 65; ++r)
        for (int c = 0; c < 65; ++c) {
            ASSERT_NEAR(a[r * 65 + c], a[r * 65 + (64 - c)], 1e-9) << r << ", " << c;
            ASSERT_NEAR(a[r * 65 + c], a[c * 65 + r], 1e-9) << r << ", " << c;
            ASSERT_NEAR(b[r * 65 + c], mirrored[r * 65 + (64 - c)], 1e-9) << r << ", " << c;
        }
}

// The blur grows with the distance from focus on both sides, and its rings move: the profile
// changes by at least half a percent of the background over a pixel of height anywhere in the
// range.
TEST(SphereModel, BlurAndRingsMoveWithHeight) {
    const BeadParams p = Sphere();
    double previous = 0;
    for (double z : {0.0, 20.0, 40.0}) {
        const double up = BlurRadius(Profile(p, z)), down = BlurRadius(Profile(p, -z));
        EXPECT_GT(std::min(up, down), previous + 3) << z;
        EXPECT_LT(std::max(up, down), 32) << z;
        previous = std::max(up, down);
    }
    for (double z = -40; z <= 40; z += 4) {
        const auto a = Profile(p, z), b = Profile(p, z + 1);
        double change = 0;
        for (size_t i = 0; i < a.size(); ++i) change = std::max(change, std::fabs(a[i] - b[i]));
        EXPECT_GT(change, 0.005) << z;
    }
}

// The two sides of focus differ: a phase object's defocus contrast changes sign with z.
TEST(SphereModel, SidesOfFocusDiffer) {
    const BeadParams p = Sphere();
    for (double z : {4.0, 10.0, 20.0}) {
        const auto up = Profile(p, z), down = Profile(p, -z);
        double d = 0;
        for (size_t i = 0; i < up.size(); ++i) d = std::max(d, std::fabs(up[i] - down[i]));
        EXPECT_GT(d, 0.1) << z;
    }
}

// Over the heights the model is meant for the grey levels stay clear of 0 and 255, and far
// from the bead they are the background's.
TEST(SphereModel, GreyLevelsStayInTheCameraRange) {
    const BeadParams p = Sphere();
    for (double z = -40; z <= 40; z += 2.5) {
        const auto img = synth::RenderIdeal(p, 97, 97, {{48.2, 47.7, z}});
        const auto [lo, hi] = std::minmax_element(img.begin(), img.end());
        EXPECT_GT(*lo, 10) << z;
        EXPECT_LT(*hi, 245) << z;
        EXPECT_NEAR(img[0], p.background, 0.5) << z;
    }
}

// Beads add their fields: two beads far apart render as each alone, and a window limits a
// bead to its square.
TEST(SphereModel, FarBeadsAddAndWindowsLimitThem) {
    const BeadParams p = Sphere();
    const auto both = synth::RenderIdeal(p, 60, 200, {{40, 30, 5}, {160, 30, 5}}, 96);
    const auto left = synth::RenderIdeal(p, 60, 200, {{40, 30, 5}}, 96);
    EXPECT_NEAR(both[30 * 200 + 40], left[30 * 200 + 40], 0.5);
    EXPECT_EQ(left[30 * 200 + 100], p.background);
    EXPECT_NE(left[30 * 200 + 80], p.background);
}

TEST(SphereModel, ParametersOutOfRangeAreRefused) {
    const auto refused = [](auto change) {
        BeadParams p = Sphere();
        change(p.sphere);
        EXPECT_THROW(synth::RenderIdeal(p, 8, 8, {{4, 4, 1}}), std::invalid_argument);
    };
    refused([](synth::SphereParams& s) { s.radius = 0; });
    refused([](synth::SphereParams& s) { s.wavelength = -1; });
    refused([](synth::SphereParams& s) { s.aperture = 1; });
    refused([](synth::SphereParams& s) { s.absorption = -0.1; });
    refused([](synth::SphereParams& s) { s.phase = NAN; });
    refused([](synth::SphereParams& s) { s.wavelength = 0.05; });
    refused([](synth::SphereParams& s) { s.radius = 2000; });
    refused([](synth::SphereParams& s) { s.aperture = 0.99; });
    BeadParams p = Sphere();
    EXPECT_THROW(synth::RenderIdeal(p, 8, 8, {{4, 4, 2e4}}), std::invalid_argument);
    EXPECT_THROW(synth::RenderIdeal(p, 8, 8, {{4, 4, NAN}}), std::invalid_argument);
    EXPECT_NO_THROW(synth::RenderIdeal(p, 8, 8, {{4, 4, -1e4}}));
    EXPECT_EQ(synth::BeadModelName(1), std::string("sphere"));
    EXPECT_EQ(synth::BeadModelName(2), nullptr);
}

}  // namespace
