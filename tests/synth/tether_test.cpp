// The tethered-bead motion: the variances and corner frequencies of its traces against kT/k
// and k / (2 pi gamma), with and without the exposure's average, within their counting noise;
// the axial stiffness as the slope of the force-extension curve; the perpendicular drag
// against Brenner's exact series; seeded traces; parameters refused.
#include "tether.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

using synth::TetherParams;

// Autocorrelation of the frame-sampled exposure averages of a stationary Ornstein–Uhlenbeck
// process (relaxation time tau, frame period t, window w <= t): the averages over two windows
// k >= 1 frames apart have covariance var (tau / w)^2 (2 cosh(w / tau) - 2) exp(-k t / tau),
// and at lag 0 the variance var * blur.
std::vector<double> Autocorrelation(double tau, double t, double w, int lags) {
    const double u = w / tau;
    const double blur = synth::ExposureVarianceFactor(tau, w);
    std::vector<double> rho(lags + 1, 1.0);
    for (int k = 1; k <= lags; ++k) rho[k] = (2 * std::cosh(u) - 2) / (u * u) / blur * std::exp(-k * t / tau);
    return rho;
}

// Bartlett's large-sample covariance of the estimated autocorrelations at lags i and j, times N.
double Bartlett(const std::vector<double>& rho, int i, int j) {
    const auto r = [&](int m) { return std::abs(m) < static_cast<int>(rho.size()) ? rho[std::abs(m)] : 0.0; };
    double s = 0;
    const int n = static_cast<int>(rho.size());
    for (int m = -n; m <= n; ++m)
        s += r(m + i) * r(m + j) + r(m - i) * r(m + j) + 2 * r(i) * r(j) * r(m) * r(m) -
             2 * r(i) * r(m) * r(m + j) - 2 * r(j) * r(m) * r(m + i);
    return s;
}

// One coordinate of a trace about its known mean: its mean offset, variance and the log
// ratio of its autocovariances at lags 1 and 2, which is t / tau whatever the window.
struct Measured {
    double mean, var, logratio;
};

Measured Measure(const std::vector<double>& trace, int axis, double centre) {
    const size_t n = trace.size() / 3;
    double sum = 0, s0 = 0, s1 = 0, s2 = 0;
    for (size_t f = 0; f < n; ++f) {
        const double v = trace[3 * f + axis] - centre;
        sum += v;
        s0 += v * v;
        if (f >= 1) s1 += v * (trace[3 * (f - 1) + axis] - centre);
        if (f >= 2) s2 += v * (trace[3 * (f - 2) + axis] - centre);
    }
    return {sum / n, s0 / n, std::log(s1 / s2)};
}

// What a coordinate should show over `frames` frames, and the counting noise of each figure:
// the mean's and the variance's from the autocorrelation's sums, the log ratio's from
// Bartlett's formula by the delta method.
struct Expected {
    double var, sdmean, sdvar, logratio, sdlogratio;
};

Expected Expect(double var, double tau, const TetherParams& p, int frames) {
    const double t = 1 / p.framerate;
    const std::vector<double> rho = Autocorrelation(tau, t, p.exposure, 200);
    double s1 = 0, s2 = 0;
    for (size_t k = 0; k < rho.size(); ++k) {
        s1 += (k ? 2 : 1) * rho[k];
        s2 += (k ? 2 : 1) * rho[k] * rho[k];
    }
    const double v = var * synth::ExposureVarianceFactor(tau, p.exposure);
    const double r1 = rho[1], r2 = rho[2];
    const double g = Bartlett(rho, 1, 1) / (r1 * r1) + Bartlett(rho, 2, 2) / (r2 * r2) -
                     2 * Bartlett(rho, 1, 2) / (r1 * r2);
    return {v, std::sqrt(v * s1 / frames), v * std::sqrt(2 * s2 / frames), t / tau, std::sqrt(g / frames)};
}

// 1 pN on 1 µm: a lateral relaxation time near one frame period at 100 frames/s (corner near
// 13 Hz) and an axial one of about a millisecond. 64 parts per exposure keep the midpoint
// average within 0.2% of the continuous one for z (0.01% for x), below the counting noise.
struct Case {
    const char* name;
    double exposure;
    int substeps;
};

class TetherStatistics : public testing::TestWithParam<Case> {};

TEST_P(TetherStatistics, VarianceAndCornerFrequencyAreThoseOfTheTether) {
    TetherParams p;
    p.exposure = GetParam().exposure;
    p.substeps = GetParam().substeps;
    const int frames = 100000;
    const synth::TetherMotion m = synth::TetherExpected(p);
    const std::vector<double> trace = synth::TetherTrace(p, frames, 7);
    const double kt = 1.380649e-2 * p.temperature;
    ASSERT_NEAR(m.varx, kt * p.tether / p.force, 1e-9 * m.varx);
    ASSERT_NEAR(m.fcx, p.force / (2 * std::numbers::pi * m.gammax * p.tether), 1e-9 * m.fcx);
    for (int axis = 0; axis < 2; ++axis) {
        const Measured got = Measure(trace, axis, 0);
        const Expected want = Expect(m.varx, m.gammax / m.kx, p, frames);
        EXPECT_NEAR(got.mean, 0, 4 * want.sdmean) << axis;
        EXPECT_NEAR(got.var, want.var, 4 * want.sdvar) << axis;
        EXPECT_NEAR(got.logratio, want.logratio, 4 * want.sdlogratio) << axis;
        EXPECT_NEAR(got.logratio / (2 * std::numbers::pi) * p.framerate, m.fcx,
                    4 * want.sdlogratio / (2 * std::numbers::pi) * p.framerate) << axis;
    }
    const Measured z = Measure(trace, 2, m.extension);
    const Expected want = Expect(m.varz, m.gammaz / m.kz, p, frames);
    EXPECT_NEAR(z.mean, 0, 4 * want.sdmean);
    EXPECT_NEAR(z.var, want.var, 4 * want.sdvar);
    EXPECT_NEAR(z.var, kt / m.kz * m.blurz, 4 * want.sdvar);
}

// The exposure's average lowers the lateral variance to 0.87 and 0.77 of kT L / F: far
// beyond the 0.8% counting noise, so a trace that ignored the window would fail.
INSTANTIATE_TEST_SUITE_P(Exposures, TetherStatistics,
                         testing::Values(Case{"Instant", 1e-5, 1}, Case{"HalfFrame", 0.005, 64},
                                         Case{"WholeFrame", 0.01, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every trace starts in equilibrium: the first frames of 4000 traces spread as a whole trace
// does (counting noise 2.2%).
TEST(TetherMotion, TracesStartInEquilibrium) {
    TetherParams p;
    p.substeps = 64;
    const synth::TetherMotion m = synth::TetherExpected(p);
    const int traces = 4000;
    double x = 0, z = 0;
    for (int s = 0; s < traces; ++s) {
        const std::vector<double> first = synth::TetherTrace(p, 1, s);
        x += first[0] * first[0];
        z += (first[2] - m.extension) * (first[2] - m.extension);
    }
    EXPECT_NEAR(x / traces, m.varx * m.blurx, 4 * std::sqrt(2.0 / traces) * m.varx * m.blurx);
    EXPECT_NEAR(z / traces, m.varz * m.blurz, 4 * std::sqrt(2.0 / traces) * m.varz * m.blurz);
}

TEST(TetherMotion, AxialStiffnessIsTheSlopeOfTheForceExtensionCurve) {
    for (double force : {0.05, 0.2, 1.0, 10.0}) {
        TetherParams lo, mid, hi;
        lo.force = force * (1 - 1e-4);
        mid.force = force;
        hi.force = force * (1 + 1e-4);
        const double dz = synth::TetherExpected(hi).extension - synth::TetherExpected(lo).extension;
        const synth::TetherMotion m = synth::TetherExpected(mid);
        EXPECT_NEAR((hi.force - lo.force) / dz, m.kz, 1e-6 * m.kz) << force;
        EXPECT_GT(m.extension, 0) << force;
        EXPECT_LT(m.extension, mid.tether) << force;
        EXPECT_DOUBLE_EQ(m.height, m.extension + mid.radius) << force;
    }
}

// Brenner's exact series for the drag on a sphere approaching a wall, over Stokes drag, with
// its centre at h radii.
double Brenner(double h) {
    const double a = std::acosh(h);
    double s = 0, term = 1;
    for (int n = 1; std::abs(term) > 1e-16 * s; ++n) {
        const double num = 2 * std::sinh((2 * n + 1) * a) + (2 * n + 1) * std::sinh(2 * a);
        const double den = 4 * std::pow(std::sinh((n + 0.5) * a), 2) - std::pow((2 * n + 1) * std::sinh(a), 2);
        term = n * (n + 1.0) / ((2 * n - 1) * (2 * n + 3)) * (num / den - 1);
        s += term;
    }
    return 4.0 / 3 * std::sinh(a) * s;
}

// The tether's extension sets the height: at 0.05 pN the centre lies 1.6 radii up, at 10 pN
// 2.9. The drag stays within 1% of the exact series there and closer to the wall.
TEST(TetherMotion, PerpendicularDragFollowsBrennersSeries) {
    for (double tether : {150.0, 300.0, 600.0, 1000.0, 2000.0, 10000.0}) {
        TetherParams p;
        p.tether = tether;
        const synth::TetherMotion m = synth::TetherExpected(p);
        const double stokes = 6 * std::numbers::pi * p.viscosity * 1e-6 * p.radius;
        EXPECT_NEAR(m.gammaz / stokes, Brenner(m.height / p.radius), 2e-3 * m.gammaz / stokes) << tether;
        EXPECT_GT(m.gammax, stokes) << tether;
        EXPECT_LT(m.gammax, m.gammaz) << tether;
    }
}

TEST(TetherMotion, ExposureFactorIsContinuousAcrossItsSeriesAndHasItsLimits) {
    EXPECT_NEAR(synth::ExposureVarianceFactor(1, 0.999999e-3), synth::ExposureVarianceFactor(1, 1.000001e-3), 1e-9);
    EXPECT_NEAR(synth::ExposureVarianceFactor(1, 1e-9), 1, 1e-9);
    EXPECT_NEAR(synth::ExposureVarianceFactor(1, 1e4), 2e-4 * (1 - 1e-4), 1e-15);
}

TEST(TetherMotion, TracesAreTheSameForASeedAndLongerOnesExtendShorterOnes) {
    TetherParams p;
    p.exposure = 0.004;
    p.substeps = 5;
    const std::vector<double> a = synth::TetherTrace(p, 50, 11);
    const std::vector<double> b = synth::TetherTrace(p, 50, 11);
    const std::vector<double> longer = synth::TetherTrace(p, 80, 11);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, std::vector<double>(longer.begin(), longer.begin() + 150));
    EXPECT_NE(a, synth::TetherTrace(p, 50, 12));
    EXPECT_TRUE(synth::TetherTrace(p, 0, 11).empty());
}

TEST(TetherMotion, ParametersOutOfRangeAreRefused) {
    const auto with = [](auto change) {
        TetherParams p;
        change(p);
        return p;
    };
    const TetherParams bad[] = {
        with([](TetherParams& p) { p.force = 0; }),       with([](TetherParams& p) { p.force = -1; }),
        with([](TetherParams& p) { p.force = NAN; }),     with([](TetherParams& p) { p.tether = 0; }),
        with([](TetherParams& p) { p.radius = 0; }),      with([](TetherParams& p) { p.viscosity = 0; }),
        with([](TetherParams& p) { p.temperature = 0; }), with([](TetherParams& p) { p.framerate = INFINITY; }),
        with([](TetherParams& p) { p.exposure = 0; }),    with([](TetherParams& p) { p.exposure = 0.0101; }),
        with([](TetherParams& p) { p.substeps = 0; }),
    };
    for (const TetherParams& p : bad) {
        EXPECT_THROW(synth::TetherExpected(p), std::invalid_argument);
        EXPECT_THROW(synth::TetherTrace(p, 10, 1), std::invalid_argument);
    }
    EXPECT_THROW(synth::TetherTrace(TetherParams{}, -1, 1), std::invalid_argument);
    TetherParams whole;
    whole.framerate = 30;
    whole.exposure = 1.0 / 30;
    EXPECT_NO_THROW(synth::TetherExpected(whole));
}

}  // namespace
