// Bead check: a bead stays tracked only if, in every image, h <= X <= numcols - h,
// h <= Y <= numrows - h and 1 <= Z <= numofslices - 1 (h = cross / 2, bounds inclusive). It
// needs nothing of a launch, so host code includes it too, for the same test.
#pragma once

#include "device/device.h"

namespace checkbead {

// Inclusive range test, false for a value that is not a number.
HOSTDEV inline bool Within(float v, float low, float high) { return v >= low && v <= high; }

// Whether X, Y and Z of one image keep a bead tracked.
HOSTDEV inline bool Passes(float x, float y, float z, int cross, int numrows, int numcols, int numofslices) {
    const int h = cross / 2;
    return Within(x, float(h), float(numcols - h)) && Within(y, float(h), float(numrows - h)) &&
           Within(z, 1.0f, float(numofslices - 1));
}

}  // namespace checkbead

HOSTDEV inline void CheckBead(const dev::Item& it, int numofimages, int numofbeads, int numrows,
                              int numcols, int cross, const int* numofslices,
                              unsigned char* beadstatus, const float* xout, const float* yout,
                              const float* zout) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    if (!dev::FlagSet(&beadstatus[BeadID])) return;
    const long long i = ImageID * numofbeads + BeadID;
    // Every image of a failing bead clears the same flag to the same 0.
    if (!checkbead::Passes(xout[i], yout[i], zout[i], cross, numrows, numcols, numofslices[BeadID]))
        dev::ClearFlag(&beadstatus[BeadID]);
}
