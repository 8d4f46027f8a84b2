// Radial profile, first kernel: every pixel of the cross x cross window around a bead is split
// linearly between the two ring bins nearest to its distance, as weighted sums and weights.
#pragma once

#include <cmath>

#include "device/launch.h"

namespace radialbins {

// Pixels of a window line whose distances are computed together.
constexpr int kRun = 16;

// Row of radinprofile that the work item's pair owns, or null when the item has nothing to do.
HOSTDEV inline float* PairRow(const dev::Item& it, int cross, int numofimages, int numofbeads,
                              const unsigned char* beadstatus, float* radinprofile) {
    const long long ElementID = it.threadIdx.x, ImageID = dev::GlobalY(it),
                    BeadID = dev::GlobalZ(it);
    if (ElementID >= cross || ImageID >= numofimages || BeadID >= numofbeads) return nullptr;
    if (!beadstatus[BeadID]) return nullptr;
    return radinprofile + (ImageID * numofbeads + BeadID) * cross;
}

// Whether the window around a centre with ceiling c lies near [0, n) at all; this also turns
// away centres that are not numbers or too large to convert to an integer.
HOSTDEV inline bool WindowNear(float c, int cross, int n) {
    return c >= -float(cross) && c <= float(n) + float(cross);
}

// Splits pixel value p at distance radius between bins floor(radius) and floor(radius) + 1.
HOSTDEV inline void AddPixel(float* row, int h, float radius, float p) {
    const int radfloor = int(radius);
    const float radfrac = radius - float(radfloor);
    dev::BlockAtomicAdd(&row[2 * radfloor], (1.0f - radfrac) * p);
    dev::BlockAtomicAdd(&row[2 * radfloor + 1], 1.0f - radfrac);
    if (radfloor + 1 < h) {
        dev::BlockAtomicAdd(&row[2 * (radfloor + 1)], radfrac * p);
        dev::BlockAtomicAdd(&row[2 * (radfloor + 1) + 1], radfrac);
    }
}

}  // namespace radialbins

// Pixel is the image's element type, 8-bit or 16-bit unsigned. Phase 1 clears the pair's row
// of radinprofile; phase 2, after a barrier over the block, accumulates one window line into
// it with additions atomic among the block's items.
template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Clear(const dev::Item& it, int cross, int numofimages,
                                                 int numofbeads, int, int, const float*,
                                                 const float*, dev::Complex*, const Pixel*,
                                                 const unsigned char* beadstatus,
                                                 float* radinprofile) {
    float* row = radialbins::PairRow(it, cross, numofimages, numofbeads, beadstatus, radinprofile);
    if (row) row[it.threadIdx.x] = 0.0f;
}

// Window line ElementID of the pair. Pixels outside the image contribute nothing and are
// never read.
template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Accumulate(const dev::Item& it, int cross,
                                                      int numofimages, int numofbeads, int numcols,
                                                      int numrows, const float* x, const float* y,
                                                      dev::Complex*, const Pixel* image,
                                                      const unsigned char* beadstatus,
                                                      float* radinprofile) {
    float* row = radialbins::PairRow(it, cross, numofimages, numofbeads, beadstatus, radinprofile);
    if (!row) return;
    const int ElementID = int(it.threadIdx.x);
    const long long ImageID = dev::GlobalY(it), r = ImageID * numofbeads + dev::GlobalZ(it);
    const int h = cross / 2;
    const float xc = ceilf(x[r]), yc = ceilf(y[r]);
    if (!radialbins::WindowNear(xc, cross, numcols) || !radialbins::WindowNear(yc, cross, numrows))
        return;
    const int xstart = int(xc) - h, line = int(yc) - h + ElementID;
    if (line < 0 || line >= numrows) return;
    const float xfrac = x[r] - xc, yfrac = y[r] - yc;
    const Pixel* pixels = image + (ImageID * numrows + line) * numcols;
    const float dy = float(h) + yfrac - float(ElementID);
    // The distances of a run of pixels first, in a loop the compiler can vectorise, then their
    // additions in column order.
    for (int j0 = 0; j0 < cross; j0 += radialbins::kRun) {
        const int n = cross - j0 < radialbins::kRun ? cross - j0 : radialbins::kRun;
        float radius[radialbins::kRun];
        for (int j = 0; j < n; ++j) {
            const float dx = float(h) + xfrac - float(j0 + j);
            radius[j] = sqrtf(dy * dy + dx * dx);
        }
        for (int j = 0; j < n; ++j) {
            const int column = xstart + j0 + j;
            if (column < 0 || column >= numcols || !(radius[j] < float(h))) continue;
            radialbins::AddPixel(row, h, radius[j], float(pixels[column]));
        }
    }
}
