// How well every pair's filtered radial profile matches its bead's calibration: the squared
// distance of the profile from the Real row of the slice nearest its Z, over that row's own
// squared length. A bead's own profile lies close to its row; a window holding no bead, or a
// bead seen from far off its centre, gives about 1 or more. Sessions that search for lost beads
// use it to tell a bead found again from a window that only looks like one.
#pragma once

#include <cmath>

#include "device/launch.h"
#include "fitprepandphase.h"

HOSTDEV inline void ProfileMatch(const dev::Item& it, int cross, const int* forgetradius, int numofimages,
                                 int numofbeads, const int* RealRow, const int* RealCol,
                                 const long long* RealStart, const dev::Complex* radinprofile,
                                 const float* Real, const float* zout, float* matchout,
                                 const unsigned char* beadstatus) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long r = ImageID * numofbeads + BeadID;
    const float z = zout[r];
    if (!beadstatus[BeadID] || !(z >= 0.0f && z <= float(RealRow[BeadID] - 1))) {
        matchout[r] = nanf("");
        return;
    }
    const int cols = RealCol[BeadID], F = forgetradius[BeadID];
    const float* row = Real + RealStart[BeadID] + static_cast<long long>(floorf(z + 0.5f)) * cols;
    const dev::Complex* profile = radinprofile + r * (cross - 1);
    float distance = 0.0f, length = 0.0f;
    for (int j = 0; j < cols; ++j) {
        const float d = zlookup::Corkscrew(profile, cross, F, j).x - row[j];
        distance += d * d;
        length += row[j] * row[j];
    }
    matchout[r] = length > 0.0f ? distance / length : nanf("");
}
