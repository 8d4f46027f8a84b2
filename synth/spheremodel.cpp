// The phase-sphere model: the sphere's scattered field as a Hankel transform, propagated by the
// angular spectrum and cut off by the pupil, tabulated along the radius.
#include "spheremodel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace synth {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Radial step of the field's table: the finest ring period the pupil passes is
// wavelength / aperture (6 px with the defaults), so linear interpolation at 1/16 px is good
// to a few parts in 10^4 of the field.
constexpr int kPerPixel = 16;
// Beyond the sphere's blur by this much the field is below about 1e-3 of its peak (with the
// pupil's soft edge) and is taken as zero.
constexpr double kTailMargin = 48.0;
// Samples across the sphere's radius for its spectrum (the integrand is smooth but for the
// square-root edge of the thickness).
constexpr int kRadialSamples = 256;
// Samples of the spectrum per cycle of its fastest oscillation in q.
constexpr double kSamplesPerCycle = 8.0;
// Fraction of the pupil's radius over which its edge falls as a raised cosine.
constexpr double kPupilEdge = 0.1;
// Bounds of the parameters and heights, px, that keep the tables' size and the sampling in q
// within reach of a render call (a sphere of 1000 px or light of 0.1 px is no camera's image).
constexpr double kMaxLength = 1000.0, kMinWavelength = 0.1, kMaxAperture = 0.95, kMaxHeight = 10000.0;

// J0 on a grid of step 1/16 over [0, xmax], interpolated by cubic Hermite polynomials with the
// derivative -J1: good to about 1e-7, and far cheaper than a Bessel function per product.
class BesselJ0 {
public:
    explicit BesselJ0(double xmax) {
        const int n = static_cast<int>(std::ceil(xmax * kStep)) + 2;
        value_.resize(n);
        slope_.resize(n);
        for (int i = 0; i < n; ++i) {
            value_[i] = std::cyl_bessel_j(0.0, i / kStep);
            slope_[i] = -std::cyl_bessel_j(1.0, i / kStep);
        }
    }

    double operator()(double x) const {
        const double u = x * kStep;
        const int i = static_cast<int>(u);
        const double t = u - i, h = 1.0 / kStep;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * value_[i] + (t3 - 2 * t2 + t) * h * slope_[i] +
               (-2 * t3 + 3 * t2) * value_[i + 1] + (t3 - t2) * h * slope_[i + 1];
    }

private:
    static constexpr double kStep = 16.0;
    std::vector<double> value_, slope_;
};

double Pupil(double u) {
    if (u <= 1 - kPupilEdge) return 1.0;
    return 0.5 * (1 + std::cos(std::numbers::pi * (u - 1 + kPupilEdge) / kPupilEdge));
}

// Radius of the sphere's blur at height z: its own radius and the cone the aperture takes.
double Blur(const SphereParams& p, double z) {
    return p.radius + std::fabs(z) * p.aperture / std::sqrt(1 - p.aperture * p.aperture);
}

// (t - 1) rho dr at the midpoints rho of the sphere's radius: the integrand of its spectrum
// but for the Bessel function.
std::vector<std::complex<double>> Contrast(const SphereParams& p, std::vector<double>& rho) {
    const std::complex<double> k(-p.absorption, p.phase);
    const double d = p.radius / kRadialSamples;
    std::vector<std::complex<double>> c(kRadialSamples);
    rho.resize(kRadialSamples);
    for (int i = 0; i < kRadialSamples; ++i) {
        rho[i] = (i + 0.5) * d;
        const double thickness = std::sqrt(1 - (rho[i] / p.radius) * (rho[i] / p.radius));
        c[i] = (std::exp(k * thickness) - 1.0) * (rho[i] * d);
    }
    return c;
}

// 2 pi times the Hankel transform of t - 1 at frequency q.
std::complex<double> Spectrum(const std::vector<std::complex<double>>& contrast, const std::vector<double>& rho,
                              const BesselJ0& j0, double q) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < rho.size(); ++i) sum += contrast[i] * j0(kTwoPi * q * rho[i]);
    return kTwoPi * sum;
}

}  // namespace

void CheckSphere(const SphereParams& p) {
    if (!(p.radius > 0 && p.radius <= kMaxLength)) throw std::invalid_argument("sphere radius must lie in (0, 1000]");
    if (!(p.wavelength >= kMinWavelength && p.wavelength <= kMaxLength))
        throw std::invalid_argument("sphere wavelength must lie in [0.1, 1000]");
    if (!(p.aperture > 0 && p.aperture <= kMaxAperture))
        throw std::invalid_argument("sphere aperture must lie in (0, 0.95]");
    if (!std::isfinite(p.phase)) throw std::invalid_argument("sphere phase must be finite");
    if (!(p.absorption >= 0) || !std::isfinite(p.absorption))
        throw std::invalid_argument("sphere absorption must not be negative");
}

SphereField::SphereField(const SphereParams& p, double z, double reach) {
    CheckSphere(p);
    if (!(std::fabs(z) <= kMaxHeight)) throw std::invalid_argument("sphere model: bead heights must lie within +-10000 px");
    const double extent = std::min(std::max(reach, 0.0), Blur(p, z) + kTailMargin);
    const double qc = p.aperture / p.wavelength;
    // The integrand in q turns at most 2 pi (r + blur) radians per unit of q: the Bessel
    // function's r, the sphere's radius and the defocus's spread.
    const int nq = static_cast<int>(std::ceil(kSamplesPerCycle * qc * (extent + Blur(p, z)))) + 32;
    const double dq = qc / nq;
    const BesselJ0 j0(kTwoPi * qc * (std::max(extent, p.radius) + 1));
    std::vector<double> rho;
    const std::vector<std::complex<double>> contrast = Contrast(p, rho);
    std::vector<std::complex<double>> weight(nq);
    std::vector<double> q(nq);
    for (int k = 0; k < nq; ++k) {
        q[k] = (k + 0.5) * dq;
        const double w = std::sqrt(1 / (p.wavelength * p.wavelength) - q[k] * q[k]);
        const std::complex<double> propagate = std::polar(1.0, -kTwoPi * z * (w - 1 / p.wavelength));
        weight[k] = Spectrum(contrast, rho, j0, q[k]) * propagate * (Pupil(q[k] / qc) * q[k] * dq * kTwoPi);
    }
    table_.resize(static_cast<size_t>(std::ceil(extent * kPerPixel)) + 1);
    for (size_t i = 0; i < table_.size(); ++i) {
        const double r = static_cast<double>(i) / kPerPixel;
        std::complex<double> sum = 0;
        for (int k = 0; k < nq; ++k) sum += weight[k] * j0(kTwoPi * q[k] * r);
        table_[i] = sum;
    }
}

std::complex<double> SphereField::At(double r) const {
    const double u = r * kPerPixel;
    if (!(u < static_cast<double>(table_.size() - 1))) return 0.0;
    const size_t i = static_cast<size_t>(u);
    const double t = u - static_cast<double>(i);
    return (1 - t) * table_[i] + t * table_[i + 1];
}

double SphereFactor(const SphereParams& p, double r, double z) {
    return std::norm(1.0 + SphereField(p, z, r + 1).At(r));
}

}  // namespace synth
