// Radial profile: linear split binning, empty bins, and the pixels of an image edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "beads.h"
#include "radialprofile.h"

using namespace kestrumtest;

namespace {

std::vector<double> Profile(int n, double x, double y, HostBlock& image) {
    std::vector<double> out(static_cast<size_t>(n / 2), -1.0);
    kestrum::BinRadialProfile(n, x, y, out.data(), Handle<Array2d>(image));
    return out;
}

}  // namespace

// A single bright pixel on a dark image: the bins it reaches are the only nonzero ones.
TEST(BinRadialProfile, SplitsAPixelBetweenTheRadiiAroundItsDistance) {
    struct Case {
        double x, y;
        int row, col;
        std::vector<int> bins;  // the nonzero bins
    };
    const int n = 32, r = n / 2;
    const Case cases[] = {
        {20, 20, 20, 20, {0}},            // the centre pixel goes wholly into bin 0
        {20, 20, 20, 23, {3}},            // whole distance 3
        {20, 20, 24, 17, {5}},            // distance 5 exactly: bin 5 alone
        {20.5, 20, 20, 22, {1, 2}},       // distance 1.5, split between 1 and 2
        {20.5, 20, 20, 20 + r, {r - 1}},  // distance R - 0.5: bin R - 1 only
        {20, 20, 20 - r, 20, {}},         // distance R: ignored
    };
    for (const Case& c : cases) {
        std::vector<double> pixels(50 * 50, 0.0);
        pixels[size_t(c.row) * 50 + size_t(c.col)] = 10;
        HostBlock image = synth::DoubleImageBlock(50, 50, pixels);
        const std::vector<double> out = Profile(n, c.x, c.y, image);
        std::vector<int> nonzero;
        for (int k = 0; k < r; ++k)
            if (out[size_t(k)] != 0) nonzero.push_back(k);
        EXPECT_EQ(nonzero, c.bins) << c.row << " " << c.col;
    }
}

TEST(BinRadialProfile, UniformImageGivesItsValueInEveryBin) {
    HostBlock image = synth::DoubleImageBlock(40, 40, std::vector<double>(1600, 7.25));
    for (int n : {32, 33})
        for (const double v : Profile(n, 19.3, 20.8, image)) EXPECT_NEAR(v, 7.25, 1e-12);
}

// The image is 20 x 20 of value 7. Pixels of the square outside it count nothing: radii that
// only outside pixels reach receive no weight and give 0.
TEST(BinRadialProfile, CountsOnlyThePixelsInsideTheImage) {
    struct Case {
        double x, y;
        int firstreached;  // radii below it are reached by no pixel of the image
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{1.5, 2.25, 0}, {-5, 10, 5},    {10, 24, 5},   {30, 30, 15},
                          {-40, 10, 16},  {1e300, 5, 16}, {5, -inf, 16}, {nan, 5, 16}};
    HostBlock image = synth::DoubleImageBlock(20, 20, std::vector<double>(400, 7.0));
    for (const Case& c : cases) {
        const std::vector<double> out = Profile(32, c.x, c.y, image);
        for (int k = 0; k < 16; ++k) {
            if (k < c.firstreached)
                EXPECT_EQ(out[size_t(k)], 0) << c.x << " " << c.y << " " << k;
            else
                EXPECT_NEAR(out[size_t(k)], 7, 1e-12) << c.x << " " << c.y << " " << k;
        }
    }
}
