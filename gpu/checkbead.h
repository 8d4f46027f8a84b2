// Bead check: a bead stays tracked only if, in every image, h <= X <= numcols - h,
// h <= Y <= numrows - h and 1 <= Z <= numofslices - 1 (h = cross / 2, bounds inclusive). It
// needs nothing of a launch, so host code includes it too, for the same range test.
#pragma once

#include "device/device.h"

namespace checkbead {

// Inclusive range test, false for a value that is not a number.
HOSTDEV inline bool Within(float v, float low, float high) { return v >= low && v <= high; }

}  // namespace checkbead

HOSTDEV inline void CheckBead(const dev::Item& it, int numofimages, int numofbeads, int numrows,
                              int numcols, int cross, const int* numofslices,
                              unsigned char* beadstatus, const float* xout, const float* yout,
                              const float* zout) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    if (!beadstatus[BeadID]) return;
    const int h = cross / 2;
    const long long i = ImageID * numofbeads + BeadID;
    const bool usable = checkbead::Within(xout[i], float(h), float(numcols - h)) &&
                        checkbead::Within(yout[i], float(h), float(numrows - h)) &&
                        checkbead::Within(zout[i], 1.0f, float(numofslices[BeadID] - 1));
    // Every image of a failing bead writes the same false, so no atomic is needed.
    if (!usable) beadstatus[BeadID] = 0;
}
