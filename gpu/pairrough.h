// Rough positions of every pair from a lateral pass: the pair's measured X and Y rounded to
// whole pixels where the bead's arm strips fit in the image there; otherwise, and for a result
// that is not a number, the rough position it was measured from. Host code includes it for the
// same arm test.
#pragma once

#include <math.h>

#include "device/device.h"

namespace pairrough {

// Whether a strip of `length` elements around `centre` lies in [0, extent): its first element
// centre - length / 2, formed in double and truncated toward zero as the arm kernels form it.
HOSTDEV inline bool Fits(int centre, int length, int extent) {
    const long long first = static_cast<long long>(centre - 0.5 * length);
    return first >= 0 && first + length <= extent;
}

// Whether both arm strips of a bead at rough (x, y) lie inside a rows x cols image.
HOSTDEV inline bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols) {
    return Fits(x, cross, cols) && Fits(y, crossthickness, rows) && Fits(y, cross, rows) &&
           Fits(x, crossthickness, cols);
}

}  // namespace pairrough

// x and y hold the rough positions the pass started from, indexed as the arm kernels index
// them (element i * roughstride + b); pairx and pairy receive one per pair and may be x and y
// themselves when roughstride is numofbeads.
HOSTDEV inline void PairRough(const dev::Item& it, int numofimages, int numofbeads, int cross,
                              int crossthickness, int numrows, int numcols, const int* x,
                              const int* y, int roughstride, const float* xout, const float* yout,
                              const unsigned char* beadstatus, int* pairx, int* pairy) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID, r = ImageID * roughstride + BeadID;
    int px = x[r], py = y[r];
    const float X = xout[i], Y = yout[i];
    // The range test first keeps the conversion to int defined; it fails for NaN.
    if (beadstatus[BeadID] && X >= 0.0f && X < float(numcols) && Y >= 0.0f && Y < float(numrows)) {
        const int rx = int(roundf(X)), ry = int(roundf(Y));
        if (pairrough::ArmsInside(rx, ry, cross, crossthickness, numrows, numcols)) {
            px = rx;
            py = ry;
        }
    }
    pairx[i] = px;
    pairy[i] = py;
}
