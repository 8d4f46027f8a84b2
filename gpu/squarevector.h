// Raised-cosine low-pass weight and complex square of every spectrum bin; bins from 60 up drop.
#pragma once

#include <cmath>

#include "device/launch.h"

HOSTDEV inline void SquareVector(const dev::Item& it, int cross, int numofimages, int numofbeads,
                                 dev::Complex* a) {
    const long long E = 1ll * cross * numofimages * numofbeads;
    for (long long e = dev::GlobalX(it); e < E; e += dev::TotalX(it)) {
        const int k = int(e % cross);
        float re = a[e].x, im = a[e].y;
        if (k < 60) {
            const float w = float((std::cos(k * (6.2831853 / cross)) + 1.0) / 2.0);
            re = re * w;
            im = im * w;
        } else {
            re = re * 0.0f;
            im = im * 0.0f;
        }
        const float t = re;
        a[e].x = re * re - im * im;
        a[e].y = (t * 2.0f) * im;
    }
}
