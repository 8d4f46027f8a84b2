// Raised-cosine low-pass weight and complex square of every spectrum bin; bins from 60 up drop.
#pragma once

#include <cmath>

#include "device/launch.h"

// The weight of bin k: (cos(k * 2 pi / cross) + 1) / 2 below bin 60, 0 from there on. The
// phases compute it once per call for every k.
inline float LowPassWeight(int k, int cross) {
    return k < 60 ? float((std::cos(k * (6.2831853 / cross)) + 1.0) / 2.0) : 0.0f;
}

HOSTDEV inline void SquareVector(const dev::Item& it, int cross, int numofimages, int numofbeads,
                                 dev::Complex* a, const float* lowpass) {
    const long long E = 1ll * cross * numofimages * numofbeads;
    for (long long e = dev::GlobalX(it); e < E; e += dev::TotalX(it)) {
        const int k = int(e % cross);
        const float re = a[e].x * lowpass[k], im = a[e].y * lowpass[k];
        a[e].x = re * re - im * im;
        a[e].y = (re * 2.0f) * im;
    }
}
