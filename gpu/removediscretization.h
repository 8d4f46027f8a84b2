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

HOSTDEV inline void PhaseTrick(const dev::Item& it, int cross, int numofimages, int numofbeads,
                               const float* delta, const float* fit, dev::Complex* AvgProfileOut) {
    const long long E = 1ll * cross * numofimages * numofbeads;
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it)) {
        const long long r = t / cross;
        const int k = int(t % cross);
        const float fitdec = delta[r] - fit[r];
        // Signed frequency of the bin; for even cross, bin cross/2 counts as positive.
        const float a = float(k > cross / 2 ? k - cross : k);
        const float re = AvgProfileOut[t].x, im = AvgProfileOut[t].y;
        const float rad = std::sqrt(re * re + im * im);
        float ang = std::atan2(im, re);
        // Multiplying bin k by e^(i theta) advances the inverse transform by fitdec samples.
        ang = float(ang + (6.2831853 / cross) * fitdec * a);
        AvgProfileOut[t] = {rad * std::cos(ang), rad * std::sin(ang)};
    }
}
