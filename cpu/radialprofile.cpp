// Radial profile by linear split binning over the square around a fractional centre.
#include "radialprofile.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrum {
namespace {

// The offsets 0 ... n - 1 from `start` (a whole number) that land inside 0 ... size - 1, as
// a half-open range; empty when start is not finite.
struct OffsetRange {
    int begin, end;
};

OffsetRange InsideOffsets(double start, int64_t size, int n) {
    return {int(std::fmin(std::fmax(-start, 0.0), n)),
            int(std::fmin(std::fmax(double(size) - start, 0.0), n))};
}

}  // namespace

void BinRadialProfile(int n, double X, double Y, double* out, Array2d** image) {
    const int r = n / 2;
    std::vector<double> sum(r, 0.0), weight(r, 0.0);
    const void* block = *image;
    const int64_t rows = ah_dim(block, 0), cols = ah_dim(block, 1);
    const double xs = std::ceil(X) - r, ys = std::ceil(Y) - r;
    const double fx = X - std::ceil(X), fy = Y - std::ceil(Y);
    const OffsetRange is = InsideOffsets(ys, rows, n), js = InsideOffsets(xs, cols, n);
    for (int i = is.begin; i < is.end; ++i) {
        for (int j = js.begin; j < js.end; ++j) {
            double v;
            ah_get(block, 2, size_t((int64_t(ys) + i) * cols + int64_t(xs) + j), &v, sizeof v, 1);
            const double dx = r + fx - j, dy = r + fy - i;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (!(d < r)) continue;
            // d >= 0: its whole part k is int(d), and d - k, exact in floating point, is
            // the fraction that modf would return.
            const int k = int(d);
            const double f = d - k;
            sum[k] += (1 - f) * v;
            weight[k] += 1 - f;
            if (k + 1 < r) {
                sum[k + 1] += f * v;
                weight[k + 1] += f;
            }
        }
    }
    for (int k = 0; k < r; ++k) out[k] = weight[k] > 0 ? sum[k] / weight[k] : 0;
}

void RadialProfile(int cross, float x, float y, Array1d** profile, Array2d** image) {
    const int r = cross / 2;
    if (r <= 0) return;
    std::vector<double> work(r);
    BinRadialProfile(cross, double(x), double(y), work.data(), image);
    ah_put(*profile, 1, 0, work.data(), sizeof(double), size_t(r));
}

void WriteNanProfile(int cross, Array1d** profile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int s = 0; s < cross / 2; ++s) ah_put(*profile, 1, size_t(s), &nan, sizeof nan, 1);
}

}  // namespace kestrum
