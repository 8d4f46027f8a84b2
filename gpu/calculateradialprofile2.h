// Radial profile, second kernel: each bin's mean, mirrored about the centre into a complex row
// of cross - 1 elements (bin 0 at element cross / 2 - 1), zero imaginary parts.
#pragma once

#include "device/launch.h"

HOSTDEV inline void CalculateRadialProfile2(const dev::Item& it, int cross, int numofimages,
                                            int numofbeads, int, int, const float*, const float*,
                                            dev::Complex* radprofileout, const unsigned char*,
                                            const unsigned char* beadstatus, float* radinprofile) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long r = ImageID * numofbeads + BeadID;
    const int h = cross / 2;
    const float* bins = radinprofile + r * cross;
    dev::Complex* out = radprofileout + r * (cross - 1);
    const bool tracked = beadstatus[BeadID] != 0;
    for (int i = 0; i < h; ++i) {
        float v = 0.0f;
        if (tracked && bins[2 * i + 1] > 0.0f) v = bins[2 * i] / bins[2 * i + 1];
        out[h - 1 + i] = {v, 0.0f};
        out[h - 1 - i] = {v, 0.0f};
    }
    // An odd cross leaves the last element outside the mirror; it is zeroed so that the
    // transform sees no stale memory.
    if (cross % 2 != 0) out[cross - 2] = {0.0f, 0.0f};
}
