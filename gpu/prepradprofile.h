// Cosine band-pass: every bin of every radial spectrum times its bead's real weight.
#pragma once

#include "device/launch.h"

HOSTDEV inline void CosBandPass(const dev::Item& it, int cross, int numofimages, int numofbeads,
                                dev::Complex* radinprofile, const float* cosband,
                                const int* CosBandLength) {
    const long long L = cross - 1;
    const long long rowsofimage = numofbeads * L;
    const long long E = numofimages * rowsofimage;
    for (long long t = dev::GlobalX(it); t < E; t += dev::TotalX(it)) {
        const long long beadnum = (t % rowsofimage) / L;
        // Start of the bead's block: the weights of all beads before it.
        long long TotalCosBandLength = 0;
        for (long long i = 0; i < beadnum; ++i) TotalCosBandLength += CosBandLength[i];
        const float w = cosband[TotalCosBandLength + t % L];
        radinprofile[t].x = radinprofile[t].x * w;
        radinprofile[t].y = radinprofile[t].y * w;
    }
}
