// Lateral tracking of one bead: arm profiles, window, FFT self-convolution and peak fit.
#include "lateral.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fftwplans.h"

namespace kestrum {
namespace {

double Pixel(const void* block, int64_t cols, int64_t row, int64_t col) {
    double v;
    ah_get(block, 2, size_t(row * cols + col), &v, sizeof v, 1);
    return v;
}

bool SpanInside(int64_t start, int64_t count, int64_t size) {
    return start >= 0 && start + count <= size;
}

// Start of a span of `length` samples centred on `centre`, truncated toward zero.
int64_t SpanStart(int centre, int length) { return int64_t(centre - 0.5 * length); }

// The mean of the outer quarters of p, the level that windowing takes off.
double OuterMean(int n, const double* p) {
    double s = 0;
    for (int i = 0; i < n / 4; ++i) s += p[i] + p[n - 1 - i];
    return s / (n / 2);
}

void SquareSpectrum(int count, fftw_complex* s) {
    for (int k = 0; k < count; ++k) {
        const double re = s[k][0], im = s[k][1];
        s[k][0] = re * re - im * im;
        s[k][1] = re * im + im * re;
    }
}

// Overwrites the profile p with its circular self-convolution, rotated left by n / 2 and
// divided by n, and returns the index of its first maximum. The transforms are unnormalised,
// so the backward one yields n times the self-convolution; the rotation centres it, so that
// a bead on its rough position peaks at n / 2.
int ScaledSelfConvolution(const RealTransforms& t, int n, double* p) {
    double* s = t.real;
    std::copy(p, p + n, s);
    fftw_execute(t.forward);
    SquareSpectrum(n / 2 + 1, t.spectrum);
    fftw_execute(t.backward);
    std::rotate(s, s + n / 2, s + n);
    int peak = 0;
    for (int i = 0; i < n; ++i) {
        p[i] = s[i] / n;
        if (s[i] > s[peak]) peak = i;
    }
    return peak;
}

double FitArmPeak(int n, const double* s, int i0) {
    if (i0 < 2 || i0 > n - 3) return std::numeric_limits<double>::quiet_NaN();
    FitPoint points[5];
    for (int k = 0; k < 5; ++k) points[k] = {double(i0 - 2 + k), s[i0 - 2 + k]};
    const Parabola p = FitParabola(5, points);
    return -p.b / (2 * p.a);
}

}  // namespace

bool CrossInsideImage(int x, int y, int n, int w, Array2d** image) {
    if (n < 5 || w < 1) return false;
    const int64_t rows = ah_dim(*image, 0), cols = ah_dim(*image, 1);
    const int64_t r = n / 2;
    const bool xarm = SpanInside(SpanStart(y, w), w, rows) && SpanInside(SpanStart(x, n), n, cols);
    const bool yarm = SpanInside(SpanStart(y, n), n, rows) && SpanInside(SpanStart(x, w), w, cols);
    const bool square = SpanInside(y - r, n, rows) && SpanInside(x - r, n, cols);
    return xarm && yarm && square;
}

void ArmProfiles(int x, int y, int n, int w, Array2d** image, double* xprofile, double* yprofile) {
    const void* block = *image;
    const int64_t cols = ah_dim(block, 1);
    const int64_t xs = SpanStart(x, n), ys = SpanStart(y, n);
    const int64_t xw = SpanStart(x, w), yw = SpanStart(y, w);
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < w; ++k) sum += Pixel(block, cols, yw + k, xs + i);
        xprofile[i] = sum / w;
    }
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = 0; k < w; ++k) sum += Pixel(block, cols, ys + i, xw + k);
        yprofile[i] = sum / w;
    }
}

void WindowArmProfiles(int n, double* xprofile, double* yprofile) {
    const double mx = OuterMean(n, xprofile), my = OuterMean(n, yprofile);
    for (int i = 0; i < n; ++i) {
        // Hann weight, one cosine for both arms; the constant 6.28318 (not 2 pi) and the
        // divisor n - 1 are the method's.
        const double w = 1 - std::cos(i * 6.28318 / (n - 1));
        xprofile[i] = w * (xprofile[i] - mx) / 2;
        yprofile[i] = w * (yprofile[i] - my) / 2;
    }
}

void LocateArmPeaks(int n, int x, int y, double* xprofile, double* yprofile, double& X, double& Y) {
    const RealTransforms* t = ThreadRealTransforms(n);
    if (!t) {
        X = Y = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const int ix = ScaledSelfConvolution(*t, n, xprofile);
    const int iy = ScaledSelfConvolution(*t, n, yprofile);
    const ArmPeaks peaks = FitArmPeaks(n, xprofile, yprofile, ix, iy);
    const int half = n / 2;
    X = (peaks.px - half) / 2 + x;
    Y = (peaks.py - half) / 2 + y;
}

bool LocateBead(int x, int y, int n, int w, Array2d** image, double& X, double& Y) {
    if (!CrossInsideImage(x, y, n, w, image)) return false;
    std::vector<double> xarm(static_cast<size_t>(n)), yarm(static_cast<size_t>(n));
    ArmProfiles(x, y, n, w, image, xarm.data(), yarm.data());
    WindowArmProfiles(n, xarm.data(), yarm.data());
    LocateArmPeaks(n, x, y, xarm.data(), yarm.data(), X, Y);
    return std::isfinite(X) && std::isfinite(Y);
}

ArmPeaks FitArmPeaks(int n, const double* xprofile, const double* yprofile, int ix, int iy) {
    return {FitArmPeak(n, xprofile, ix), FitArmPeak(n, yprofile, iy)};
}

Parabola FitParabola(int n, const FitPoint* points) {
    double s4 = 0, s3 = 0, s2 = 0, s1 = 0;
    for (int i = 0; i < n; ++i) {
        const double t = points[i].t;
        s4 += t * t * t * t;
        s3 += t * t * t;
        s2 += t * t;
        s1 += t;
    }
    const double m = n;
    const double det =
        s4 * s2 * m + s3 * s1 * s2 + s2 * s3 * s1 - s2 * s2 * s2 - s1 * s1 * s4 - m * s3 * s3;
    const double ga[3] = {m * s2 - s1 * s1, -(m * s3 - s1 * s2), s1 * s3 - s2 * s2};
    const double gb[3] = {-(m * s3 - s2 * s1), m * s4 - s2 * s2, -(s1 * s4 - s3 * s2)};
    const double gc[3] = {s1 * s3 - s2 * s2, -(s1 * s4 - s2 * s3), s2 * s4 - s3 * s3};
    double a = 0, b = 0, c = 0;
    for (int i = 0; i < n; ++i) {
        const double t = points[i].t, v = points[i].v;
        a += (ga[0] * t * t + ga[1] * t + ga[2]) * v;
        b += (gb[0] * t * t + gb[1] * t + gb[2]) * v;
        c += (gc[0] * t * t + gc[1] * t + gc[2]) * v;
    }
    return {a / det, b / det, c / det};
}

}  // namespace kestrum
