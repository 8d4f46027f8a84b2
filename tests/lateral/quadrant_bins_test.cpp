// Quadrant interpolation's bins kernel against the binning done pixel by pixel in double: every
// pixel of the disc split between its two nearest bins and among the quadrants it straddles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel_launch.h"
#include "quadrantbins.h"

namespace {

constexpr float kUnwritten = -7.0f;

struct Disc {
    int cross, rows, cols;
    float x, y;
};

std::vector<unsigned char> RandomImage(int rows, int cols, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> image(rows * cols);
    for (unsigned char& p : image) p = static_cast<unsigned char>(rng() % 256);
    return image;
}

// The kernel's bins of one tracked pair, launched as the pipeline launches it.
std::vector<float> KernelBins(const Disc& d, const std::vector<unsigned char>& image) {
    const int radii = quadrant::Radii(d.cross);
    DeviceBuffer<unsigned char> pixels(image), status(std::vector<unsigned char>{1});
    DeviceBuffer<float> x(std::vector<float>{d.x}), y(std::vector<float>{d.y});
    DeviceBuffer<float> bins(std::vector<float>(quadrant::kBinValues * radii, kUnwritten));
    LaunchPhasedChecked<QuadrantBinsAccumulate<uint8_t>, QuadrantBinsCombine<uint8_t>>(
        {1, 1, 1}, {unsigned(quadrant::Lanes(d.cross)), 1, 1}, quadrant::ScratchBytes(d.cross), 1, 1, radii, d.rows,
        d.cols, pixels.ptr, x.ptr, y.ptr, status.ptr, bins.ptr);
    return bins.Read();
}

// Weight, weighted sum and weighted distance of every quadrant and bin, in double, and for each
// the sum of its pixels' shares times what a share multiplies (1, the pixel, a bin's width):
// the kernel's float distances put a pixel's fraction of a bin a few 1e-6 off at the disc's
// rim, which moves each value by at most that much of this sum.
struct Reference {
    std::vector<double> bins, magnitude;
};

Reference ReferenceBins(const Disc& d, const std::vector<unsigned char>& image) {
    const int radii = quadrant::Radii(d.cross);
    const double R = radii * 0.5;
    Reference ref{std::vector<double>(quadrant::kBinValues * radii, 0.0),
                  std::vector<double>(quadrant::kBinValues * radii, 0.0)};
    auto add = [&](int k, int q, double share, double w, double v, double e) {
        const double values[3] = {w, w * v, w * e}, scale[3] = {share, share * v, share};
        for (int t = 0; t < 3; ++t) {
            ref.bins[quadrant::kBinValues * k + 3 * q + t] += values[t];
            ref.magnitude[quadrant::kBinValues * k + 3 * q + t] += scale[t];
        }
    };
    auto side = [](double s) { return s <= -0.5 ? 0.0 : (s >= 0.5 ? 1.0 : s + 0.5); };
    for (int row = 0; row < d.rows; ++row)
        for (int col = 0; col < d.cols; ++col) {
            const double dx = col - double(d.x), dy = row - double(d.y), r = std::sqrt(dx * dx + dy * dy);
            if (!(r < R)) continue;
            const double sx = side(dx), sy = side(dy), v = image[row * d.cols + col];
            const double share[4] = {sx * sy, (1 - sx) * sy, (1 - sx) * (1 - sy), sx * (1 - sy)};
            const double u = r / 0.5 - 0.5;
            for (int q = 0; q < 4; ++q) {
                if (share[q] == 0.0) continue;
                if (u <= 0.0) {
                    add(0, q, share[q], share[q], v, r - 0.25);
                    continue;
                }
                const int k = int(u);
                const double frac = u - k;
                add(k, q, share[q], share[q] * (1 - frac), v, frac * 0.5);
                if (k + 1 < radii) add(k + 1, q, share[q], share[q] * frac, v, frac * 0.5 - 0.5);
            }
        }
    return ref;
}

// Centres in the middle of the image at sub-pixel offsets, on whole and half pixels (dividing
// lines through pixel centres, a pixel at the centre itself, inside the first bin's radius),
// and near every edge, where the disc is cut; even and odd crosses.
TEST(QuadrantBins, MatchEveryPixelSplitInDouble) {
    const Disc discs[] = {{12, 30, 34, 15.3f, 14.8f}, {12, 30, 34, 16.0f, 15.0f},  {12, 30, 34, 16.5f, 14.5f},
                          {13, 30, 34, 16.2f, 15.5f}, {64, 80, 90, 41.37f, 38.71f}, {64, 80, 90, 3.2f, 5.7f},
                          {64, 80, 90, 87.6f, 78.9f}, {33, 40, 40, 0.0f, 39.0f},   {64, 70, 70, 35.1f, -20.4f}};
    for (const Disc& d : discs) {
        SCOPED_TRACE(testing::Message() << "cross " << d.cross << " at " << d.x << ", " << d.y);
        const std::vector<unsigned char> image = RandomImage(d.rows, d.cols, unsigned(d.cross + d.cols));
        const std::vector<float> got = KernelBins(d, image);
        const Reference want = ReferenceBins(d, image);
        for (std::size_t j = 0; j < got.size(); ++j)
            EXPECT_NEAR(got[j], want.bins[j], 1e-5 * want.magnitude[j] + 1e-6) << "value " << j;
    }
}

// Centres that do not bring the disc near the image, or are not numbers, leave every bin 0.
TEST(QuadrantBins, CentresAwayFromTheImageGiveEmptyBins) {
    const std::vector<unsigned char> image = RandomImage(40, 40, 3);
    for (const float x : {-100.0f, 200.0f, NAN})
        for (const float y : {20.0f, NAN}) {
            const std::vector<float> got = KernelBins({32, 40, 40, x, y}, image);
            for (float v : got) EXPECT_EQ(v, 0.0f) << x << ", " << y;
        }
}

}  // namespace
