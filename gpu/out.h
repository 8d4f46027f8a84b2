// Accumulated peak positions to image coordinates: rough position plus half the offset of
// the peak from the middle of the sequence; untracked beads report 0. The rough position of
// image i and bead b is x[i * roughstride + b], as the arm kernels index it.
#pragma once

#include "device/launch.h"

HOSTDEV inline void Out(const dev::Item& it, int numofimages, int numofbeads, int cross,
                        const int* x, int roughstride, float* xout, const unsigned char* beadstatus) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID;
    if (!beadstatus[BeadID]) {
        xout[i] = 0.0f;
        return;
    }
    xout[i] = xout[i] - float(cross / 2);
    xout[i] = xout[i] / 2.0f;
    xout[i] = xout[i] + float(x[ImageID * roughstride + BeadID]);
}
