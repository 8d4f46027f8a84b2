// Cosine band-pass: every bin of every radial spectrum times its bead's real weight; a
// bead's weights start at element CosBandStart of the packed cosband.
#pragma once

#include "device/launch.h"

HOSTDEV inline void CosBandPass(const dev::Item& it, int cross, int numofimages, int numofbeads,
                                dev::Complex* radinprofile, const float* cosband,
                                const long long* CosBandStart) {
    const long long L = cross - 1;
    const long long rowsofimage = numofbeads * L;
    const long long E = numofimages * rowsofimage;
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it)) {
        const long long beadnum = (t % rowsofimage) / L;
        const float w = cosband[CosBandStart[beadnum] + t % L];
        radinprofile[t].x = radinprofile[t].x * w;
        radinprofile[t].y = radinprofile[t].y * w;
    }
}
