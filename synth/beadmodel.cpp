// Bead models: the ring pattern of a hologram bead, the sphere model's fields summed, pixel
// integration and camera exposure.
#include "beadmodel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include <tbb/parallel_for.h>

namespace synth {

const char* BeadModelName(int model) {
    static constexpr std::array<const char*, kBeadModels> kNames = {"hologram", "sphere"};
    return model >= 0 && model < kBeadModels ? kNames[static_cast<size_t>(model)] : nullptr;
}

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

// Mean of n x n samples placed symmetrically about the centre of pixel (row, col).
template <class Sample>
static double PixelMean(int n, int row, int col, const Sample& sample) {
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) sum += sample(col + (j + 0.5) / n - 0.5, row + (i + 0.5) / n - 0.5);
    return sum / (n * n);
}

// Whether pixel (row, col) lies within the window x window pixels around bead b.
static bool InWindow(const Bead& b, int window, int row, int col) {
    const double half = window / 2.0;
    return std::fabs(col - b.x) <= half && std::fabs(row - b.y) <= half;
}

static double HologramPixel(const BeadParams& p, const std::vector<Bead>& beads, int row, int col) {
    return PixelMean(p.supersample, row, col, [&](double x, double y) { return Intensity(p, beads, x, y); });
}

// A pixel where each bead counts only within its window: the background where none does.
// `near` is scratch for the beads that count.
static double WindowedPixel(const BeadParams& p, const std::vector<Bead>& beads, int window, int row, int col,
                            std::vector<Bead>& near) {
    near.clear();
    for (const Bead& b : beads)
        if (InWindow(b, window, row, col)) near.push_back(b);
    return near.empty() ? p.background : HologramPixel(p, near, row, col);
}

static std::vector<double> RenderHologram(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                          int window) {
    std::vector<double> img(static_cast<size_t>(rows) * cols);
    // Rows are independent and draw no random numbers, so the image does not depend on the
    // number of threads.
    tbb::parallel_for(0, rows, [&](int r) {
        std::vector<Bead> near;
        for (int c = 0; c < cols; ++c)
            img[static_cast<size_t>(r) * cols + c] =
                window == 0 ? HologramPixel(p, beads, r, c) : WindowedPixel(p, beads, window, r, c, near);
    });
    return img;
}

// The sphere model's field of every bead, out to the farthest sample it reaches: beads at the
// same height share one.
static std::vector<std::shared_ptr<const SphereField>> SphereFields(const BeadParams& p, int rows, int cols,
                                                                    const std::vector<Bead>& beads, int window) {
    const double reach = window > 0 ? std::hypot(window / 2.0 + 1, window / 2.0 + 1) : std::hypot(rows, cols) + 1;
    std::vector<std::shared_ptr<const SphereField>> fields(beads.size());
    for (size_t b = 0; b < beads.size(); ++b) {
        for (size_t a = 0; a < b && !fields[b]; ++a)
            if (beads[a].z == beads[b].z) fields[b] = fields[a];
        if (!fields[b]) fields[b] = std::make_shared<const SphereField>(p.sphere, beads[b].z, reach);
    }
    return fields;
}

// Grey level of pixel (row, col) where the beads `near` count: the background times |1 + the sum of
// their fields|^2 at each sample.
static double SpherePixel(const BeadParams& p, const std::vector<Bead>& beads,
                          const std::vector<std::shared_ptr<const SphereField>>& fields, const std::vector<size_t>& near,
                          int row, int col) {
    return PixelMean(p.supersample, row, col, [&](double x, double y) {
        std::complex<double> u = 1.0;
        for (size_t b : near) u += fields[b]->At(std::hypot(x - beads[b].x, y - beads[b].y));
        return p.background * std::norm(u);
    });
}

static std::vector<double> RenderSphere(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                        int window) {
    CheckSphere(p.sphere);
    const auto fields = SphereFields(p, rows, cols, beads, window);
    std::vector<double> img(static_cast<size_t>(rows) * cols);
    // As for the hologram: rows are independent, the image the same on any number of threads.
    tbb::parallel_for(0, rows, [&](int r) {
        std::vector<size_t> near;
        for (int c = 0; c < cols; ++c) {
            near.clear();
            for (size_t b = 0; b < beads.size(); ++b)
                if (window == 0 || InWindow(beads[b], window, r, c)) near.push_back(b);
            img[static_cast<size_t>(r) * cols + c] = near.empty() ? p.background : SpherePixel(p, beads, fields, near, r, c);
        }
    });
    return img;
}

std::vector<double> RenderIdeal(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                int window) {
    if (rows <= 0 || cols <= 0) throw std::invalid_argument("image size must be positive");
    if (p.supersample < 1) throw std::invalid_argument("supersample must be at least 1");
    switch (p.model) {
    case BeadModel::hologram: return RenderHologram(p, rows, cols, beads, window);
    case BeadModel::sphere: return RenderSphere(p, rows, cols, beads, window);
    }
    throw std::invalid_argument("unknown bead model");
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
