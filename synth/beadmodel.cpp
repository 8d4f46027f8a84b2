// Bead model: the ring pattern of a bead, pixel integration and camera exposure.
#include "beadmodel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <tbb/parallel_for.h>

namespace synth {

double ZOfSlice(const ZRange& range, double slice) { return range.z0 + slice * range.dz; }

double SliceOfZ(const ZRange& range, double z) { return (z - range.z0) / range.dz; }

// Beyond this exponent the core's darkening is below half an ulp of 1 and leaves no trace.
constexpr double kCoreExponentLimit = 40;

static double Factor(const BeadParams& p, double r2, double z) {
    const double rho2 = r2 + z * z;
    const double rho = std::sqrt(rho2);
    const double e = r2 / (2 * p.coreradius * p.coreradius);
    const double core = e < kCoreExponentLimit ? 1 - p.coredepth * std::exp(-e) : 1.0;
    const double amplitude = p.contrast * p.envelope / std::sqrt(rho2 + p.envelope * p.envelope);
    const double phase = 2 * std::numbers::pi * (rho - z) / p.wavelength;
    return core * (1 + amplitude * std::cos(phase));
}

double BeadFactor(const BeadParams& p, double r, double z) { return Factor(p, r * r, z); }

double Intensity(const BeadParams& p, const std::vector<Bead>& beads, double x, double y) {
    double v = p.background;
    for (const Bead& b : beads) v *= Factor(p, (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y), b.z);
    return v;
}

static double PixelMean(const BeadParams& p, const std::vector<Bead>& beads, int row, int col) {
    const int n = p.supersample;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            sum += Intensity(p, beads, col + (j + 0.5) / n - 0.5, row + (i + 0.5) / n - 0.5);
    return sum / (n * n);
}

// A pixel where each bead counts only within its window: the background where none does.
// `near` is scratch for the beads that count.
static double WindowedPixel(const BeadParams& p, const std::vector<Bead>& beads, int window, int row, int col,
                            std::vector<Bead>& near) {
    const double half = window / 2.0;
    near.clear();
    for (const Bead& b : beads)
        if (std::fabs(col - b.x) <= half && std::fabs(row - b.y) <= half) near.push_back(b);
    return near.empty() ? p.background : PixelMean(p, near, row, col);
}

std::vector<double> RenderIdeal(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                int window) {
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("image size must be positive");
    if (p.supersample < 1) throw std::invalid_argument("supersample must be at least 1");
    std::vector<double> img(static_cast<size_t>(rows) * cols);
    // Rows are independent and draw no random numbers, so the image does not depend on the
    // number of threads.
    tbb::parallel_for(0, rows, [&](int r) {
        std::vector<Bead> near;
        for (int c = 0; c < cols; ++c)
            img[static_cast<size_t>(r) * cols + c] =
                window == 0 ? PixelMean(p, beads, r, c) : WindowedPixel(p, beads, window, r, c, near);
    });
    return img;
}

static double ShotNoise(const BeadParams& p, double v, std::mt19937_64& rng) {
    if (p.photons <= 0) return v;
    const double mean = p.photons * v / p.background;
    if (!(mean > 0)) return 0;
    std::poisson_distribution<long long> count(mean);
    return static_cast<double>(count(rng)) * p.background / p.photons;
}

std::vector<unsigned char> Expose(const BeadParams& p, const std::vector<double>& ideal,
                                  std::mt19937_64& rng) {
    std::vector<unsigned char> out(ideal.size());
    for (size_t i = 0; i < ideal.size(); ++i)
        out[i] = static_cast<unsigned char>(std::clamp(std::round(ShotNoise(p, ideal[i], rng)), 0.0, 255.0));
    return out;
}

std::vector<unsigned char> Render(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                  std::mt19937_64& rng) {
    return Expose(p, RenderIdeal(p, rows, cols, beads), rng);
}

std::vector<double> ToDouble(const std::vector<unsigned char>& pixels) {
    return std::vector<double>(pixels.begin(), pixels.end());
}

}  // namespace synth
