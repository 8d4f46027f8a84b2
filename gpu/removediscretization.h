// Removal of the sampling-grid error of the peak: the first delta rounded to a whole sample,
// the spectrum phase-shifted by the remaining fraction, the whole sample taken off again.
#pragma once

#include <cmath>

#include "device/launch.h"

HOSTDEV inline void OriginalFit(const dev::Item& it, int numofimages, int numofbeads,
                                const float* delta, float* fit) {
    const long long E = 1ll * numofimages * numofbeads;
    // In double, so that the largest float below one half rounds to 0.
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it))
        fit[t] = float(std::floor(double(delta[t]) + 0.5));
}

HOSTDEV inline void FitFix(const dev::Item& it, int numofimages, int numofbeads, float* out,
                           const float* fit) {
    const long long E = 1ll * numofimages * numofbeads;
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it)) out[t] = out[t] - fit[t];
}

namespace phasetrick {

// cos and sin of theta, to within 1e-11, without a call into the maths library: theta less a
// multiple of pi / 2 (in two parts, exact for every quotient below 2^20), the Taylor series of
// both on the remainder in [-pi / 4, pi / 4] (the first terms left out stay below 1e-11), and
// the quadrant. Angles beyond that reduction, and those that are not numbers, go to cos and sin.
HOSTDEV inline void SinCos(double theta, double* c, double* s) {
    if (!(theta > -1e6 && theta < 1e6)) {
        *c = cos(theta);
        *s = sin(theta);
        return;
    }
    // The nearest quotient, rounded by a conversion rather than a call.
    const double q = theta * 0.63661977236758134;
    const long long n = static_cast<long long>(q < 0.0 ? q - 0.5 : q + 0.5);
    const double quarters = double(n);
    const double r = (theta - quarters * 1.5707963267341256) - quarters * 6.077100506506192e-11;
    const double r2 = r * r;
    const double sr =
        r + r * r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800)))));
    const double cr =
        1.0 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
                                                                                         r2 * (1.0 / 479001600))))));
    switch (n & 3) {
        case 0: *c = cr; *s = sr; break;
        case 1: *c = -sr; *s = cr; break;
        case 2: *c = -cr; *s = -sr; break;
        default: *c = sr; *s = -cr; break;
    }
}

}  // namespace phasetrick

// Multiplies bin k of every spectrum by e^(i theta), theta = (2 pi / cross) x fitdec x a for the
// bin's signed frequency a: the inverse transform then stands advanced by fitdec samples. The
// product is formed in double from the bin and the rotation, and rounded once; a bin of
// magnitude 0 stays 0.
HOSTDEV inline void PhaseTrick(const dev::Item& it, int cross, int numofimages, int numofbeads,
                               const float* delta, const float* fit, dev::Complex* AvgProfileOut) {
    const long long E = 1ll * cross * numofimages * numofbeads;
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it)) {
        const long long r = t / cross;
        const int k = int(t % cross);
        const float fitdec = delta[r] - fit[r];
        // Signed frequency of the bin; for even cross, bin cross/2 counts as positive.
        const float a = float(k > cross / 2 ? k - cross : k);
        double c, s;
        phasetrick::SinCos((6.2831853 / cross) * fitdec * a, &c, &s);
        const double re = AvgProfileOut[t].x, im = AvgProfileOut[t].y;
        AvgProfileOut[t] = {float(re * c - im * s), float(re * s + im * c)};
    }
}
