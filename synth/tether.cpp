// Tethered-bead motion: stiffness from the force and the worm-like chain, drag with the wall's
// corrections, exact Ornstein–Uhlenbeck steps averaged over each exposure.
#include "tether.h"

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace synth {

namespace {

constexpr double kBoltzmann = 1.380649e-2;  // pN nm / K
constexpr double kPascalSecond = 1e-6;      // pN s / nm^2

void Positive(double v, const char* name) {
    if (!(std::isfinite(v) && v > 0)) throw std::invalid_argument(std::string(name) + " must be finite and positive");
}

void Check(const TetherParams& p) {
    Positive(p.force, "force");
    Positive(p.tether, "tether length");
    Positive(p.radius, "bead radius");
    Positive(p.viscosity, "viscosity");
    Positive(p.temperature, "temperature");
    Positive(p.framerate, "frame rate");
    Positive(p.exposure, "exposure");
    if (p.exposure > 1 / p.framerate) {
        std::ostringstream text;
        text << "exposure " << p.exposure << " s is longer than the frame period " << 1 / p.framerate << " s";
        throw std::invalid_argument(text.str());
    }
    if (p.substeps < 1) throw std::invalid_argument("substeps must be at least 1");
}

// The worm-like chain's interpolation formula, f P / kT = x + 1 / (4 (1 - x)^2) - 1/4 for the
// relative extension x = z / L, solved for x by bisection (the right side rises on [0, 1)).
double RelativeExtension(double fp_kt) {
    double lo = 0, hi = 1;
    for (;;) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) return mid;
        const double g = mid + 0.25 / ((1 - mid) * (1 - mid)) - 0.25;
        (g < fp_kt ? lo : hi) = mid;
    }
}

// Drag on a sphere moving parallel to a wall, over Stokes drag, at r = radius / height of
// its centre: Faxén's series.
double ParallelWallFactor(double r) {
    return 1 / (1 - 9.0 / 16 * r + 1.0 / 8 * std::pow(r, 3) - 45.0 / 256 * std::pow(r, 4) -
                1.0 / 16 * std::pow(r, 5));
}

// The same for motion perpendicular to the wall: the usual polynomial approximation of
// Brenner's exact series, which like it diverges at contact (r = 1).
double PerpendicularWallFactor(double r) {
    return 1 / (1 - 9.0 / 8 * r + 1.0 / 2 * std::pow(r, 3) - 57.0 / 100 * std::pow(r, 4) + 1.0 / 5 * std::pow(r, 5) +
                7.0 / 200 * std::pow(r, 11) - 1.0 / 25 * std::pow(r, 12));
}

// Normal deviates by the Box–Muller transform over a 64-bit Mersenne twister, written out so
// that a seed gives the same numbers with every standard library.
class Normal {
public:
    explicit Normal(uint64_t seed) : bits_(seed) {}
    double operator()() {
        if (spare_) {
            spare_ = false;
            return next_;
        }
        const double r = std::sqrt(-2 * std::log(Uniform()));
        const double t = 2 * std::numbers::pi * Uniform();
        next_ = r * std::sin(t);
        spare_ = true;
        return r * std::cos(t);
    }

private:
    double Uniform() { return (static_cast<double>(bits_() >> 11) + 1) * 0x1p-53; }  // in (0, 1]
    std::mt19937_64 bits_;
    bool spare_ = false;
    double next_ = 0;
};

// One exact step of an Ornstein–Uhlenbeck process of stationary variance var and relaxation
// time tau over dt: x' = a x + s xi with a = exp(-dt / tau), s = sqrt(var (1 - a^2)).
struct Step {
    double a, s;
};

Step ExactStep(double var, double tau, double dt) {
    return {std::exp(-dt / tau), std::sqrt(var * -std::expm1(-2 * dt / tau))};
}

// One coordinate's process: its standard deviation and its steps between samples inside an
// exposure and from the last sample of an exposure to the first of the next.
struct Axis {
    double sd;
    Step inside, across;
};

Axis MakeAxis(double var, double gamma, double k, const TetherParams& p) {
    const double tau = gamma / k;
    const double part = p.exposure / p.substeps;
    return {std::sqrt(var), ExactStep(var, tau, part), ExactStep(var, tau, 1 / p.framerate - p.exposure + part)};
}

// One exposure: each coordinate steps from its state at the sample before (none for the very
// first sample, which is stationary already) through the exposure's samples, x, y, z in turn
// at each; mean receives their averages and s is left at the last sample.
void ExposureMean(const Axis (&axes)[3], int substeps, bool first, Normal& normal, double (&s)[3], double* mean) {
    double sum[3] = {0, 0, 0};
    for (int j = 0; j < substeps; ++j) {
        for (int k = 0; k < 3; ++k) {
            const Step& step = j > 0 ? axes[k].inside : axes[k].across;
            if (j > 0 || !first) s[k] = step.a * s[k] + step.s * normal();
            sum[k] += s[k];
        }
    }
    for (int k = 0; k < 3; ++k) mean[k] = sum[k] / substeps;
}

}  // namespace

double ExposureVarianceFactor(double tau, double w) {
    const double u = w / tau;
    // Below 1e-3 the series 1 - u/3 + u^2/12 - u^3/60 + u^4/360 is exact to rounding, where
    // the closed form would lose digits to cancellation.
    if (u < 1e-3) return 1 - u / 3 + u * u / 12 - u * u * u / 60 + u * u * u * u / 360;
    return 2 * (u + std::expm1(-u)) / (u * u);
}

// Lateral: a pendulum of length L (the contour length) under F, k = F / L. Axial: the slope
// dF/dz of the worm-like chain at the mean extension. Both drags are 6 pi eta R with the
// wall's correction at the mean height of the centre, extension + R (the tether holds the
// bead at its bottom); the harmonic model does not stop z at the surface, which the tails
// reach only where the spread nears the extension (below about 0.1 pN on 1 µm).
TetherMotion TetherExpected(const TetherParams& p) {
    Check(p);
    const double kt = kBoltzmann * p.temperature;
    const double x = RelativeExtension(p.force * kPersistenceLength / kt);
    TetherMotion m{};
    m.persistence = kPersistenceLength;
    m.extension = x * p.tether;
    m.height = m.extension + p.radius;
    m.kx = p.force / p.tether;
    m.kz = kt / (kPersistenceLength * p.tether) * (1 + 0.5 / std::pow(1 - x, 3));
    const double stokes = 6 * std::numbers::pi * p.viscosity * kPascalSecond * p.radius;
    m.gammax = stokes * ParallelWallFactor(p.radius / m.height);
    m.gammaz = stokes * PerpendicularWallFactor(p.radius / m.height);
    m.varx = kt / m.kx;
    m.varz = kt / m.kz;
    m.fcx = m.kx / (2 * std::numbers::pi * m.gammax);
    m.fcz = m.kz / (2 * std::numbers::pi * m.gammaz);
    m.blurx = ExposureVarianceFactor(m.gammax / m.kx, p.exposure);
    m.blurz = ExposureVarianceFactor(m.gammaz / m.kz, p.exposure);
    return m;
}

std::vector<double> TetherTrace(const TetherParams& p, int frames, uint64_t seed) {
    const TetherMotion m = TetherExpected(p);
    if (frames < 0) throw std::invalid_argument("frames must not be negative");
    const Axis lateral = MakeAxis(m.varx, m.gammax, m.kx, p);
    const Axis axes[3] = {lateral, lateral, MakeAxis(m.varz, m.gammaz, m.kz, p)};
    Normal normal(seed);
    double s[3];
    for (int k = 0; k < 3; ++k) s[k] = axes[k].sd * normal();
    std::vector<double> out(static_cast<size_t>(frames) * 3);
    for (int f = 0; f < frames; ++f) {
        double* xyz = out.data() + 3 * static_cast<size_t>(f);
        ExposureMean(axes, p.substeps, f == 0, normal, s, xyz);
        xyz[2] += m.extension;
    }
    return out;
}

}  // namespace synth
