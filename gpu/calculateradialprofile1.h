// Radial profile, first kernel: every pixel of the cross x cross window around a bead is split
// linearly between the two ring bins nearest to its distance, as weighted sums and weights.
#pragma once

#include <cmath>
#include <cstddef>

#include "device/launch.h"

namespace radialbins {

// Pixels of a window line whose distances are computed together.
constexpr int kRun = 16;
// Values of a bin in a partial table: a pixel whose distance has integer part b adds its near
// share (1 - frac) x p and 1 - frac to the first two values of bin b, and its far share frac x p
// and frac to the last two, which belong to bin b + 1; the combine adds them there. A pixel thus
// updates four adjacent values of one bin, one vector addition on the CPU, with no branch on
// whether bin b + 1 exists (the far shares of the last bin are never read).
constexpr int kBinValues = 4;
// Partial tables of a pair: lane k of the pair's items adds window lines k, k + lanes, ... in
// that order into a table of the block scratch of its own, and the tables are added in lane
// order after the barrier. The lanes depend on cross alone, so that every launch shape, and
// every order of the items, gives the same sums; 4 tables of 4 x cross / 2 floats for each of
// the at most 1024 / cross pairs of a block take at most 32 KiB of scratch.
constexpr int kMaxLanes = 4;

HOSTDEV inline int Lanes(int cross) { return cross < kMaxLanes ? cross : kMaxLanes; }

// Floats of one lane's table.
HOSTDEV inline int TableFloats(int cross) { return kBinValues * (cross / 2); }

// Block scratch of a launch with `block` items per block: the partial tables of each pair.
inline std::size_t ScratchBytes(int cross, dev::Dim3 block) {
    return sizeof(float) * Lanes(cross) * TableFloats(cross) * block.y * block.z;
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

// The partial tables of the work item's pair in the block scratch.
HOSTDEV inline float* PartialTables(const dev::Item& it, int cross) {
    const long long pair = 1ll * it.threadIdx.z * it.blockDim.y + it.threadIdx.y;
    return static_cast<float*>(it.scratch) + pair * Lanes(cross) * TableFloats(cross);
}

// Whether the window around a centre with ceiling c lies near [0, n) at all; this also turns
// away centres that are not numbers or too large to convert to an integer.
HOSTDEV inline bool WindowNear(float c, int cross, int n) {
    return c >= -float(cross) && c <= float(n) + float(cross);
}

// Adds window line `line` of the window whose first column is xstart and whose first row is
// ystart, around a centre (xfrac, yfrac) past the ceilings, into a lane's table. Pixels
// outside the image contribute nothing and are never read.
template <class Pixel>
HOSTDEV inline void AddWindowLine(float* table, int cross, int numcols, int numrows, const Pixel* image,
                                  int xstart, int ystart, float xfrac, float yfrac, int line) {
    const int h = cross / 2, q = ystart + line;
    if (q < 0 || q >= numrows) return;
    const Pixel* pixels = image + 1ll * q * numcols;
    const float dy = float(h) + yfrac - float(line);
    // The distances, bins and fractions of a run of pixels first, and which of them count, in
    // loops the compiler can vectorise, then their additions in column order. The loops run
    // kRun times, so that a GPU's compiler unrolls them and keeps the values in registers.
    for (int j0 = 0; j0 < cross; j0 += kRun) {
        const int n = cross - j0 < kRun ? cross - j0 : kRun, first = xstart + j0;
        float frac[kRun], p[kRun];
        int bin[kRun], inside[kRun];
        for (int j = 0; j < kRun; ++j) {
            const float dx = float(h) + xfrac - float(j0 + j);
            const float radius = sqrtf(dy * dy + dx * dx);
            bin[j] = int(radius);
            frac[j] = radius - float(bin[j]);
            // Without branches, so that the loop vectorises.
            inside[j] = int(j < n) & int(unsigned(first + j) < unsigned(numcols)) & int(radius < float(h));
        }
        // A run whose columns all lie in the image is read as it lies; at an edge only the
        // columns inside are read.
        if (first >= 0 && first + kRun <= numcols) {
            for (int j = 0; j < kRun; ++j) p[j] = float(pixels[first + j]);
        } else {
            for (int j = 0; j < kRun; ++j) p[j] = inside[j] ? float(pixels[first + j]) : 0.0f;
        }
        for (int j = 0; j < kRun; ++j) {
            if (!inside[j]) continue;
            const float near = 1.0f - frac[j], far = frac[j];
            float* b = table + kBinValues * bin[j];
            b[0] += near * p[j];
            b[1] += near;
            b[2] += far * p[j];
            b[3] += far;
        }
    }
}

}  // namespace radialbins

// Pixel is the image's element type, 8-bit or 16-bit unsigned. Launched with
// radialbins::ScratchBytes of block scratch. Phase 1: lane k < Lanes(cross) of a pair clears
// its partial table and adds its window lines into it; phase 2, after a barrier over the block,
// lane k forms elements k, k + lanes, ... of the pair's row of radinprofile: the near shares of
// the element's bin in lane order, plus the far shares of the bin below it in lane order.
template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Accumulate(const dev::Item& it, int cross, int numofimages,
                                                      int numofbeads, int numcols, int numrows,
                                                      const float* x, const float* y, dev::Complex*,
                                                      const Pixel* image, const unsigned char* beadstatus,
                                                      float*) {
    long long ImageID = 0;
    const long long r = radialbins::LanePair(it, cross, numofimages, numofbeads, beadstatus, &ImageID);
    if (r < 0) return;
    const int lane = int(it.threadIdx.x), lanes = radialbins::Lanes(cross), floats = radialbins::TableFloats(cross);
    float* table = radialbins::PartialTables(it, cross) + 1ll * lane * floats;
    for (int j = 0; j < floats; ++j) table[j] = 0.0f;
    const int h = cross / 2;
    const float xc = ceilf(x[r]), yc = ceilf(y[r]);
    if (!radialbins::WindowNear(xc, cross, numcols) || !radialbins::WindowNear(yc, cross, numrows))
        return;
    const Pixel* frame = image + ImageID * numrows * numcols;
    for (int line = lane; line < cross; line += lanes)
        radialbins::AddWindowLine(table, cross, numcols, numrows, frame, int(xc) - h, int(yc) - h,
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
    const int lanes = radialbins::Lanes(cross), floats = radialbins::TableFloats(cross);
    const float* tables = radialbins::PartialTables(it, cross);
    for (int e = int(it.threadIdx.x); e < 2 * (cross / 2); e += lanes) {
        const int bin = e / 2, kind = e % 2;
        const float* near = tables + radialbins::kBinValues * bin + kind;
        float sum = near[0];
        for (int k = 1; k < lanes; ++k) sum += near[1ll * k * floats];
        if (bin > 0) {
            const float* far = near - radialbins::kBinValues + 2;
            float shares = far[0];
            for (int k = 1; k < lanes; ++k) shares += far[1ll * k * floats];
            sum += shares;
        }
        radinprofile[r * cross + e] = sum;
    }
}
