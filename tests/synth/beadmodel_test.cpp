// The bead model: sub-pixel placement, ring growth with z, grey-level range, seeded noise.
#include "beadmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using synth::Bead;
using synth::BeadParams;

BeadParams Noiseless() {
    BeadParams p;
    p.photons = 0;
    return p;
}

// Centroid of background - v over the whole image.
void Centroid(const std::vector<double>& img, int cols, double background, double& x, double& y) {
    double sw = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < img.size(); ++i) {
        const double w = background - img[i];
        sw += w;
        sx += w * static_cast<double>(i % size_t(cols));
        sy += w * static_cast<double>(i / size_t(cols));
    }
    x = sx / sw;
    y = sy / sw;
}

// Without rings the bead is its dark core alone, which lies well inside the image, so the
// centroid of its darkening is the bead position.
TEST(BeadModel, CentroidFollowsSubPixelPosition) {
    BeadParams p = Noiseless();
    p.contrast = 0;
    const double positions[][2] = {{20, 15},       {20.25, 15},  {20, 15.5},
                                   {20.37, 14.79}, {19.5, 15.5}, {20.1, 15.9}};
    for (const auto& b : positions) {
        double x, y;
        Centroid(synth::RenderIdeal(p, 30, 40, {{b[0], b[1], 8}}), 40, p.background, x, y);
        EXPECT_NEAR(x, b[0], 0.002) << b[0] << ", " << b[1];
        EXPECT_NEAR(y, b[1], 0.002) << b[0] << ", " << b[1];
    }
}

// Pixel centres lie at whole coordinates and the samples of a pixel sit symmetrically about
// its centre: beads mirrored about column 32 (or swapped across the diagonal) render mirrored
// (or transposed) images.
TEST(BeadModel, MirroredAndTransposedBeadsRenderMirroredAndTransposedImages) {
    const BeadParams p = Noiseless();
    const auto a = synth::RenderIdeal(p, 65, 65, {{32.3, 30.6, 6}});
    const auto mirrored = synth::RenderIdeal(p, 65, 65, {{31.7, 30.6, 6}});
    const auto transposed = synth::RenderIdeal(p, 65, 65, {{30.6, 32.3, 6}});
    for (int r = 0; r < 65; ++r)
        for (int c = 0; c < 65; ++c) {
            ASSERT_NEAR(a[r * 65 + c], mirrored[r * 65 + (64 - c)], 1e-9) << r << ", " << c;
            ASSERT_NEAR(a[r * 65 + c], transposed[c * 65 + r], 1e-9) << r << ", " << c;
        }
}

TEST(BeadModel, PixelIsTheMeanIntensityOverItsArea) {
    BeadParams p = Noiseless();
    const std::vector<Bead> beads{{10.3, 9.8, 3}};
    const auto img = synth::RenderIdeal(p, 21, 21, beads);
    for (const auto& [r, c] : {std::pair{10, 10}, {9, 11}, {12, 10}, {10, 5}}) {
        double sum = 0;
        const int n = 64;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                sum += synth::Intensity(p, beads, c - 0.5 + (j + 0.5) / n, r - 0.5 + (i + 0.5) / n);
        EXPECT_NEAR(img[r * 21 + c], sum / (n * n), 0.15) << r << ", " << c;
    }
    // The core varies within a pixel, so a single sample at the centre would differ.
    EXPECT_GT(std::abs(img[10 * 21 + 10] - synth::Intensity(p, beads, 10, 10)), 0.5);
}

// Radii of the dark rings: local minima of the row through the centre, right of the core.
std::vector<int> DarkRings(double z) {
    const BeadParams p = Noiseless();
    const auto img = synth::RenderIdeal(p, 1, 80, {{10, 0, z}});
    std::vector<int> rings;
    for (int c = 11; c + 1 < 80 && c - 10 < 32; ++c)
        if (img[c] < img[c - 1] && img[c] <= img[c + 1]) rings.push_back(c - 10);
    return rings;
}

// Dark ring n lies where sqrt(r^2 + z^2) - z = (n - 1/2) wavelength.
TEST(BeadModel, RingsWidenWithHeightAndSeveralLieWithinRadius32) {
    const BeadParams p;
    const synth::ZRange range;
    int previous = 0;
    for (double slice : {0.0, 20.0, 40.0, 60.0, 80.0, 99.0}) {
        const double z = synth::ZOfSlice(range, slice);
        const std::vector<int> rings = DarkRings(z);
        ASSERT_GE(rings.size(), 3u) << "z " << z;
        const double u = 0.5 * p.wavelength;
        EXPECT_NEAR(rings[0], std::sqrt(u * u + 2 * u * z), 1.0) << "z " << z;
        EXPECT_GE(rings[0], previous) << "z " << z;
        previous = rings[0];
    }
    EXPECT_GE(DarkRings(synth::ZOfSlice(range, 99))[0], DarkRings(synth::ZOfSlice(range, 0))[0] + 4);
}

TEST(BeadModel, DefaultsStayClearOfClippingOverTheZRange) {
    const BeadParams p;
    const synth::ZRange range;
    std::mt19937_64 rng(3);
    for (int slice : {0, range.slices / 2, range.slices - 1}) {
        const auto img = synth::Render(p, 96, 96, {{48.2, 47.7, synth::ZOfSlice(range, slice)}}, rng);
        const auto [lo, hi] = std::minmax_element(img.begin(), img.end());
        EXPECT_GT(*lo, 30) << "slice " << slice;
        EXPECT_LT(*hi, 200) << "slice " << slice;
        EXPECT_GT(*hi - *lo, 30) << "slice " << slice;
    }
}

TEST(BeadModel, SameSeedGivesSameImage) {
    const BeadParams p;
    std::mt19937_64 a(42), b(42), c(43);
    const std::vector<Bead> beads{{20.4, 18.9, 5}};
    const auto first = synth::Render(p, 40, 40, beads, a);
    EXPECT_EQ(first, synth::Render(p, 40, 40, beads, b));
    EXPECT_NE(first, synth::Render(p, 40, 40, beads, c));
}

TEST(BeadModel, ShotNoiseIsPoissonAtTheChosenPhotonCount) {
    for (double photons : {25.0, 100.0, 1000.0}) {
        BeadParams p;
        p.photons = photons;
        std::mt19937_64 rng(11);
        const auto img = synth::Render(p, 128, 128, {}, rng);
        double sum = 0, sum2 = 0;
        for (unsigned char v : img) {
            sum += v;
            sum2 += double(v) * v;
        }
        const double n = static_cast<double>(img.size());
        const double mean = sum / n, var = sum2 / n - mean * mean;
        // Poisson variance in grey levels; rounding to whole levels adds at most 1 / 12.
        const double expected = p.background * p.background / photons;
        EXPECT_NEAR(mean, p.background, 0.05 * std::sqrt(expected)) << photons;
        EXPECT_NEAR(var, expected, 0.08 * expected) << photons;
    }
}

TEST(BeadModel, NoPhotonCountMeansNoNoise) {
    const BeadParams p = Noiseless();
    std::mt19937_64 rng(1);
    const auto ideal = synth::RenderIdeal(p, 30, 30, {{15.5, 14.2, 4}});
    const auto img = synth::Expose(p, ideal, rng);
    for (size_t i = 0; i < ideal.size(); ++i) ASSERT_EQ(img[i], std::lround(ideal[i]));
}

TEST(BeadModel, RejectsEmptyImagesAndNoSamples) {
    BeadParams p;
    EXPECT_THROW(synth::RenderIdeal(p, 0, 10, {}), std::invalid_argument);
    p.supersample = 0;
    EXPECT_THROW(synth::RenderIdeal(p, 10, 10, {}), std::invalid_argument);
}

}  // namespace
