// The Y-arm kernel: the X-arm algorithm with rows and columns exchanged.
#pragma once

#include "avgxcrossandprep.h"
#include "device/launch.h"

// The rough positions are indexed as the X-arm kernel indexes them.
template <class Pixel>
HOSTDEV inline void AvgYCrossAndPrep(const dev::Item& it, const int* x, const int* y,
                                     int roughstride, int cross, int crossthickness, int numofimages, int numofbeads,
                                     int numrow, int numcol, const Pixel* image,
                                     dev::Complex* AvgYProfile, const unsigned char* beadstatus,
                                     float* yout, const double* window) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID;
    dev::Complex* P = AvgYProfile + i * cross;
    // The profile of an untracked bead is cleared so that no stale values stay in it, while its
    // yout element is left as it was.
    if (!beadstatus[BeadID]) {
        for (int k = 0; k < cross; ++k) P[k] = {0.0f, 0.0f};
        return;
    }
    const long long r = ImageID * roughstride + BeadID;
    // With y = 100 and cross = 64 the arm covers rows 68 to 131; with x = 50 and crossthickness =
    // 5, 47.5 truncates to 47 and the columns are 47 to 51. Nothing clips these ranges, so the arm
    // must lie inside the image.
    const int RowStart = int(y[r] - 0.5 * cross);
    const int XSliceStart = int(x[r] - 0.5 * crossthickness);
    const Pixel* origin =
        image + ImageID * numrow * numcol + std::ptrdiff_t(RowStart) * numcol + XSliceStart;
    // Stepping numcol along and 1 across makes the arm run down the rows.
    AverageArmAndPrep(origin, numcol, 1, cross, crossthickness, window, P);
    yout[i] = 0.0f;
}
