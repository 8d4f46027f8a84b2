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

// The angles a rotation takes: (2 pi / cross) x fitdec x a with |fitdec| <= 1/2 and |a| <= cross / 2
// stay within pi / 2, and so within kSeriesReach.
constexpr double kSeriesReach = 1.6;

// cos and sin of theta, to within 1e-13, without a call into the maths library: their Taylor
// series to the 18th and 17th power, whose first terms left out stay below 1e-13 for |theta| up
// to kSeriesReach, with no reduction and no branch on the angle. Angles beyond, and those that
// are not numbers, go to cos and sin.
HOSTDEV inline void SinCos(double theta, double* c, double* s) {
    if (!(theta >= -kSeriesReach && theta <= kSeriesReach)) {
        *c = cos(theta);
        *s = sin(theta);
        return;
    }
    // Horner's rule in theta^2 from the highest term: 1/17!, -1/15!, ... for sin; -1/18!, ... for cos.
    constexpr double sinterms[] = {1.0 / 355687428096000, -1.0 / 1307674368000, 1.0 / 6227020800,
                                   -1.0 / 39916800,       1.0 / 362880,         -1.0 / 5040,
                                   1.0 / 120,             -1.0 / 6};
    constexpr double costerms[] = {-1.0 / 6402373705728000, 1.0 / 20922789888000, -1.0 / 87178291200,
                                   1.0 / 479001600,         -1.0 / 3628800,       1.0 / 40320,
                                   -1.0 / 720,              1.0 / 24,             -0.5};
    const double r2 = theta * theta;
    double sn = sinterms[0], cs = costerms[0];
    for (int k = 1; k < 8; ++k) {
        sn = sn * r2 + sinterms[k];
        cs = cs * r2 + costerms[k];
    }
    cs = cs * r2 + costerms[8];
    *s = theta + theta * r2 * sn;
    *c = 1.0 + r2 * cs;
}

}  // namespace phasetrick

// Multiplies bin k of every spectrum by e^(i theta), theta = (2 pi / cross) x fitdec x a for the
// bin's signed frequency a: the inverse transform then stands advanced by fitdec samples. The
// product is formed in double from the bin and the rotation, and rounded once; a bin of
// magnitude 0 stays 0.
HOSTDEV inline void PhaseTrick(const dev::Item& it, int cross, int numofimages, int numofbeads,
                               const float* delta, const float* fit, dev::Complex* AvgProfileOut) {
    const long long E = 1ll * cross * numofimages * numofbeads;
    // The angle of frequency 1 per sample of shift, formed once for the item's elements.
    const double step = 6.2831853 / cross;
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it)) {
        const long long r = t / cross;
        const int k = int(t % cross);
        const float fitdec = delta[r] - fit[r];
        // Signed frequency of the bin; for even cross, bin cross/2 counts as positive.
        const float a = float(k - (k > cross / 2 ? cross : 0));
        double c, s;
        phasetrick::SinCos(step * fitdec * a, &c, &s);
        const double re = AvgProfileOut[t].x, im = AvgProfileOut[t].y;
        AvgProfileOut[t] = {float(re * c - im * s), float(re * s + im * c)};
    }
}
