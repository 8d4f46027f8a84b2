// Radial profile, first kernel: every pixel of the cross x cross window around a bead is split
// linearly between the two ring bins nearest to its distance, as weighted sums and weights.
#pragma once

#include <cmath>
#include <cstddef>

#include "device/launch.h"

namespace radialbins {

// Columns of a window line whose pixels are read and binned together: the backend's run.
constexpr int kRun = dev::kPixelRun;
// Columns of a block, which add into one table of a lane, and those of each block of a run
// whose shares are formed together before they are added.
constexpr int kBlock = 8, kStep = 4;
// Values of a bin in a partial table: a pixel whose distance has integer part b adds its near
// share (1 - frac) x p and 1 - frac to the first two values of bin b, and its far share frac x p
// and frac to the last two, which belong to bin b + 1; the combine adds them there. A pixel thus
// updates four adjacent values of one bin, one vector addition on the CPU, with no branch on
// whether bin b + 1 exists (the far shares of the last bin are never read).
constexpr int kBinValues = 4;
// Partial tables of a lane: the pixels of the window's even blocks of columns add into the
// first, those of its odd blocks into the second; a run holds at most one block of each, so that
// each table takes its pixels block by block, line by line and column by column whatever the
// run, and where a run holds both, the additions of one do not wait for the other's.
constexpr int kLaneTables = 2;
static_assert(kRun % kBlock == 0 && kRun / kBlock <= kLaneTables && kBlock % kStep == 0,
              "a run holds whole blocks, at most one of each table");
// Lanes of a pair: lane k of the pair's items adds window lines k, k + lanes, ... into tables of
// the block scratch of its own, a run of kRun columns of all of them after another, and the
// tables are added in lane order after the barrier. The lanes and their tables depend on cross
// alone, so that every launch shape, and every order of the items, gives the same sums; 2 x 2
// tables of 4 x (cross / 2 + 1) floats for each of the at most 1024 / cross pairs of a block take
// at most 48 KiB of scratch.
constexpr int kMaxLanes = 2;

HOSTDEV inline int Lanes(int cross) { return cross < kMaxLanes ? cross : kMaxLanes; }

// Bins of a table: the cross / 2 ring bins and one more, never read, that takes the pixels
// outside the disc or the image, so that adding a pixel needs no branch.
HOSTDEV inline int TableBins(int cross) { return cross / 2 + 1; }

// Floats of one lane's tables, bin by bin: the values of even blocks, then of odd ones.
HOSTDEV inline int LaneFloats(int cross) { return kLaneTables * kBinValues * TableBins(cross); }

// Block scratch of a launch with `block` items per block: the partial tables of each pair.
inline std::size_t ScratchBytes(int cross, dev::Dim3 block) {
    return sizeof(float) * Lanes(cross) * LaneFloats(cross) * block.y * block.z;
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
    return static_cast<float*>(it.scratch) + pair * Lanes(cross) * LaneFloats(cross);
}

// Whether the window around a centre with ceiling c lies near [0, n) at all; this also turns
// away centres that are not numbers or too large to convert to an integer.
HOSTDEV inline bool WindowNear(float c, int cross, int n) {
    return c >= -float(cross) && c <= float(n) + float(cross);
}

// Adds columns k .. k + kStep - 1 of each block of the run of pixels from window column j0, of
// values p at distances radius from the centre, to a lane's tables: each pixel its four values
// to the bin of its distance's integer part in the table of its block, one vector addition on
// the CPU; the blocks' first columns in turn, then their second, and so on. A pixel that does
// not count has its distance capped at cross / 2 and adds to the tables' last bin.
HOSTDEV inline void AddColumns(float* tables, int j0, int k, const float* radius, const float* p) {
    constexpr int blocks = kRun / kBlock;
    float shares[blocks][kStep][kBinValues];
    unsigned at[blocks][kStep];
    // Each block's table, found once for the run, so that a pixel's values lie at its bin's
    // offset from it alone.
    float* table[blocks];
    for (int b = 0; b < blocks; ++b) table[b] = tables + kBinValues * (unsigned(j0 / kBlock + b) % kLaneTables);
    for (int b = 0; b < blocks; ++b)
        for (int s = 0; s < kStep; ++s) {
            const int j = b * kBlock + k + s, bin = int(radius[j]);
            const float far = radius[j] - float(bin), near = 1.0f - far;
            at[b][s] = kLaneTables * kBinValues * unsigned(bin);
            shares[b][s][0] = near * p[j];
            shares[b][s][1] = near;
            shares[b][s][2] = far * p[j];
            shares[b][s][3] = far;
        }
    for (int s = 0; s < kStep; ++s)
        for (int b = 0; b < blocks; ++b) {
            float* values = table[b] + at[b][s];
            for (int v = 0; v < kBinValues; ++v) values[v] += shares[b][s][v];
        }
}

// Adds the lane's window lines, lane, lane + lanes, ..., of the window whose first column is
// xstart and whose first row is ystart, around a centre (xfrac, yfrac) past the ceilings, to
// its tables: a run of columns of every line after another. Pixels outside the image
// contribute nothing and are never read.
template <class Pixel>
HOSTDEV inline void AddWindow(float* tables, int cross, int lane, int numcols, int numrows, const Pixel* image,
                              int xstart, int ystart, float xfrac, float yfrac) {
    const int h = cross / 2, lanes = Lanes(cross);
    const float cap = float(h), beyond = float(cross) * float(cross);
    // The first and last pixel of each line inside the image are read first, so that the
    // lines come from memory together, not each as its first run needs it; their or goes to
    // the tables' last bin, so that the reads stay.
    const int left = xstart < 0 ? 0 : xstart, right = xstart + cross > numcols ? numcols - 1 : xstart + cross - 1;
    unsigned touched = 0;
    for (int line = lane; line < cross; line += lanes) {
        const int q = ystart + line;
        if (q < 0 || q >= numrows || left > right) continue;
        touched |= unsigned(image[1ll * q * numcols + left]) | unsigned(image[1ll * q * numcols + right]);
    }
    tables[kLaneTables * kBinValues * h] = float(touched);
    for (int j0 = 0; j0 < cross; j0 += kRun) {
        const int first = xstart + j0;
        // The squared distances of the run's columns, beyond the disc for columns outside the
        // window or the image, and the least of them. A run that lies wholly in the window and
        // the image is read as it lies; at an edge only the columns inside both are read.
        const bool whole = j0 + kRun <= cross && first >= 0 && first + kRun <= numcols;
        float dx2[kRun], least = beyond;
        for (int j = 0; j < kRun; ++j) {
            const float dx = float(h) + xfrac - float(j0 + j);
            const bool inside = whole | ((j0 + j < cross) & (unsigned(first + j) < unsigned(numcols)));
            dx2[j] = inside ? dx * dx : beyond;
            least = dx2[j] < least ? dx2[j] : least;
        }
        for (int line = lane; line < cross; line += lanes) {
            const int q = ystart + line;
            const float dy = float(h) + yfrac - float(line), dy2 = dy * dy;
            // Rounding is monotonic: no distance of the run is less than that of its least
            // squared distance.
            if (q < 0 || q >= numrows || !(sqrtf(dy2 + least) < cap)) continue;
            const Pixel* row = image + 1ll * q * numcols;
            // The distances capped at cross / 2, in a loop the compiler can vectorise; the loops
            // run kRun times, so that a GPU's compiler unrolls them and keeps the values in
            // registers.
            float p[kRun];
            if (whole) {
                for (int j = 0; j < kRun; ++j) p[j] = float(row[first + j]);
            } else {
                for (int j = 0; j < kRun; ++j) {
                    const bool inside = dx2[j] < beyond && sqrtf(dy2 + dx2[j]) < cap;
                    p[j] = inside ? float(row[first + j]) : 0.0f;
                }
            }
            float radius[kRun];
            for (int j = 0; j < kRun; ++j) {
                const float r = sqrtf(dy2 + dx2[j]);
                radius[j] = r < cap ? r : cap;
            }
            for (int k = 0; k < kBlock; k += kStep) AddColumns(tables, j0, k, radius, p);
        }
    }
}

}  // namespace radialbins

// Pixel is the image's element type, 8-bit or 16-bit unsigned. Launched with
// radialbins::ScratchBytes of block scratch. Phase 1: lane k < Lanes(cross) of a pair clears
// its partial tables and adds its window lines into them; phase 2, after a barrier over the
// block, lane k forms elements k, k + lanes, ... of the pair's row of radinprofile: the near
// shares of the element's bin in lane and table order, plus the far shares of the bin below
// it in that order.
template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Accumulate(const dev::Item& it, int cross, int numofimages,
                                                      int numofbeads, int numcols, int numrows,
                                                      const float* x, const float* y, dev::Complex*,
                                                      const Pixel* image, const unsigned char* beadstatus,
                                                      float*) {
    long long ImageID = 0;
    const long long r = radialbins::LanePair(it, cross, numofimages, numofbeads, beadstatus, &ImageID);
    if (r < 0) return;
    const int lane = int(it.threadIdx.x), floats = radialbins::LaneFloats(cross);
    float* tables = radialbins::PartialTables(it, cross) + 1ll * lane * floats;
    for (int j = 0; j < floats; ++j) tables[j] = 0.0f;
    const int h = cross / 2;
    const float xc = ceilf(x[r]), yc = ceilf(y[r]);
    if (!radialbins::WindowNear(xc, cross, numcols) || !radialbins::WindowNear(yc, cross, numrows))
        return;
    radialbins::AddWindow(tables, cross, lane, numcols, numrows, image + ImageID * numrows * numcols,
                          int(xc) - h, int(yc) - h, x[r] - xc, y[r] - yc);
}

template <class Pixel>
HOSTDEV inline void CalculateRadialProfile1Combine(const dev::Item& it, int cross, int numofimages,
                                                   int numofbeads, int, int, const float*, const float*,
                                                   dev::Complex*, const Pixel*,
                                                   const unsigned char* beadstatus, float* radinprofile) {
    long long ImageID = 0;
    const long long r = radialbins::LanePair(it, cross, numofimages, numofbeads, beadstatus, &ImageID);
    if (r < 0) return;
    const int lanes = radialbins::Lanes(cross), floats = radialbins::LaneFloats(cross);
    constexpr int tables = radialbins::kLaneTables, values = radialbins::kBinValues;
    const float* lanetables = radialbins::PartialTables(it, cross);
    for (int e = int(it.threadIdx.x); e < 2 * (cross / 2); e += lanes) {
        const int bin = e / 2, kind = e % 2;
        const float* near = lanetables + tables * values * bin + kind;
        float sum = 0.0f, shares = 0.0f;
        for (int k = 0; k < lanes; ++k)
            for (int t = 0; t < tables; ++t) sum += near[1ll * k * floats + t * values];
        if (bin > 0) {
            const float* far = near - tables * values + 2;
            for (int k = 0; k < lanes; ++k)
                for (int t = 0; t < tables; ++t) shares += far[1ll * k * floats + t * values];
        }
        radinprofile[r * cross + e] = sum + shares;
    }
}
