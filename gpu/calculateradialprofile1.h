// Radial profile, first kernel: every pixel of the cross x cross window around a bead is split
// linearly between the two ring bins nearest to its distance, as weighted sums and weights.
#pragma once

#include <cmath>
#include <cstddef>

#include "device/launch.h"

namespace radialbins {

// Pixels of a window line whose distances are computed together.
constexpr int kRun = 16;
// Partial rows of a pair: lane k of the pair's items adds window lines k, k + lanes, ... in
// that order into a row of the block scratch of its own, and the rows are added in lane order
// after the barrier. The lanes depend on cross alone, so that every launch shape, and every
// order of the items, gives the same sums; 8 rows of cross floats for each of the at most
// 1024 / cross pairs of a block take at most 32 KiB of scratch.
constexpr int kMaxLanes = 8;

HOSTDEV inline int Lanes(int cross) { return cross < kMaxLanes ? cross : kMaxLanes; }

// Block scratch of a launch with `block` items per block: the partial rows of each pair.
inline std::size_t ScratchBytes(int cross, dev::Dim3 block) {
    return sizeof(float) * Lanes(cross) * cross * block.y * block.z;
}

// The work item's pair: blocks of blockDim.y images x blockDim.z beads lie along x, images
// fastest (RadialGrid), so that no count of images or beads meets a grid limit. Row r of
// radinprofile, or -1 when the item is not a lane of a measured pair (in range and tracked):
// only lanes look their pair up, once per phase.
HOSTDEV inline long long LanePair(const dev::Item& it, int cross, int numofimages, int numofbeads,
                                  const unsigned char* beadstatus, long long* ImageID) {
    if (int(it.threadIdx.x) >= Lanes(cross)) return -1;
    const unsigned blocks = (unsigned(numofimages) + it.blockDim.y - 1) / it.blockDim.y;
    const unsigned imageblock = it.blockIdx.x % (blocks == 0 ? 1 : blocks),
                   beadblock = it.blockIdx.x / (blocks == 0 ? 1 : blocks);
    *ImageID = 1ll * imageblock * it.blockDim.y + it.threadIdx.y;
    const long long BeadID = 1ll * beadblock * it.blockDim.z + it.threadIdx.z;
    if (*ImageID >= numofimages || BeadID >= numofbeads || !beadstatus[BeadID]) return -1;
    return *ImageID * numofbeads + BeadID;
}

// The partial rows of the work item's pair in the block scratch.
HOSTDEV inline float* PartialRows(const dev::Item& it, int cross) {
    const long long pair = 1ll * it.threadIdx.z * it.blockDim.y + it.threadIdx.y;
    return static_cast<float*>(it.scratch) + pair * Lanes(cross) * cross;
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
    row[2 * radfloor] += (1.0f - radfrac) * p;
    row[2 * radfloor + 1] += 1.0f - radfrac;
    if (radfloor + 1 < h) {
        row[2 * (radfloor + 1)] += radfrac * p;
        row[2 * (radfloor + 1) + 1] += radfrac;
    }
}

// Adds window line `line` of the window whose first column is xstart and whose first row is
// ystart, around a centre (xfrac, yfrac) past the ceilings. Pixels outside the image
// contribute nothing and are never read.
template <class Pixel>
HOSTDEV inline void AddWindowLine(float* row, int cross, int numcols, int numrows, const Pixel* image,
                                  int xstart, int ystart, float xfrac, float yfrac, int line) {
    const int h = cross / 2, q = ystart + line;
    if (q < 0 || q >= numrows) return;
    const Pixel* pixels = image + 1ll * q * numcols;
    const float dy = float(h) + yfrac - float(line);
    // The distances of a run of pixels first, in a loop the compiler can vectorise, then their
    // additions in column order. Both loops run kRun times, so that a GPU's compiler unrolls
    // them and keeps the distances in registers.
    for (int j0 = 0; j0 < cross; j0 += kRun) {
        const int n = cross - j0 < kRun ? cross - j0 : kRun;
        float radius[kRun];
        for (int j = 0; j < kRun; ++j) {
            const float dx = float(h) + xfrac - float(j0 + j);
            radius[j] = sqrtf(dy * dy + dx * dx);
        }
        for (int j = 0; j < kRun; ++j) {
            if (j >= n) break;
            const int column = xstart + j0 + j;
            if (column < 0 || column >= numcols || !(radius[j] < float(h))) continue;
            AddPixel(row, h, radius[j], float(pixels[column]));
        }
    }
}

}  // namespace radialbins

// Pixel is the image's element type, 8-bit or 16-bit unsigned. Launched with
// radialbins::ScratchBytes of block scratch. Phase 1: lane k < Lanes(cross) of a pair clears
// its partial row and adds its window lines into it; phase 2, after a barrier over the block,
// lane k adds elements k, k + lanes, ... of the pair's partial rows, each in lane order, into
// the pair's row of radinprofile.
template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Accumulate(const dev::Item& it, int cross, int numofimages,
                                                      int numofbeads, int numcols, int numrows,
                                                      const float* x, const float* y, dev::Complex*,
                                                      const Pixel* image, const unsigned char* beadstatus,
                                                      float*) {
    long long ImageID = 0;
    const long long r = radialbins::LanePair(it, cross, numofimages, numofbeads, beadstatus, &ImageID);
    if (r < 0) return;
    const int lane = int(it.threadIdx.x), lanes = radialbins::Lanes(cross);
    float* row = radialbins::PartialRows(it, cross) + 1ll * lane * cross;
    for (int j = 0; j < cross; ++j) row[j] = 0.0f;
    const int h = cross / 2;
    const float xc = ceilf(x[r]), yc = ceilf(y[r]);
    if (!radialbins::WindowNear(xc, cross, numcols) || !radialbins::WindowNear(yc, cross, numrows))
        return;
    const Pixel* frame = image + ImageID * numrows * numcols;
    for (int line = lane; line < cross; line += lanes)
        radialbins::AddWindowLine(row, cross, numcols, numrows, frame, int(xc) - h, int(yc) - h,
                                  x[r] - xc, y[r] - yc, line);
}

template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Combine(const dev::Item& it, int cross, int numofimages,
                                                   int numofbeads, int, int, const float*, const float*,
                                                   dev::Complex*, const Pixel*,
                                                   const unsigned char* beadstatus, float* radinprofile) {
    long long ImageID = 0;
    const long long r = radialbins::LanePair(it, cross, numofimages, numofbeads, beadstatus, &ImageID);
    if (r < 0) return;
    const int lanes = radialbins::Lanes(cross);
    const float* rows = radialbins::PartialRows(it, cross);
    for (int e = int(it.threadIdx.x); e < 2 * (cross / 2); e += lanes) {
        float sum = rows[e];
        for (int k = 1; k < lanes; ++k) sum += rows[1ll * k * cross + e];
        radinprofile[r * cross + e] = sum;
    }
}
