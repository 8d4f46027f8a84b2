// The sizes and launch shapes of one measurement, and the geometry checks made before one.
// Host code on every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/device.h"
#include "pixeltype.h"

// The sizes and launch shapes of ni images of rows x cols with nb beads: N is the cross, P the
// image-bead pairs, T the work items per block of the element launches.
struct Frame {
    int ni = 0, rows = 0, cols = 0, nb = 0, N = 0, thickness = 0, P = 0, T = 0;
    PixelType pixels = PixelType::Uint8;
    dev::Dim3 pairGrid, pairBlock, radGrid, radBlock;
};

// ceil(a / b) as (a - 1) / b + 1 in unsigned 32-bit arithmetic.
unsigned CeilDiv(unsigned a, unsigned b);
// Grid of an element launch over n items with T items per block: n / T + 1 blocks.
dev::Dim3 ElementGrid(int n, int T);
// Images along x, beads along y.
dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock);
// Every block of images x beads along x, images fastest: the kernel finds its pairs from its
// block number, so that no count of images or beads meets a grid limit.
dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock);

// The sizes and launch shapes of ni images of rows x cols with nb beads (the arguments
// checked), with the threads per block T already known.
Frame MakeFrame(int T, int32_t imagesperblock, int32_t beadsperblock, int32_t radimagesperblock,
                int32_t radbeadsperblock, int ni, int rows, int cols, int nb, int32_t cross,
                int32_t crossthickness, PixelType pixels);
// The same shapes for a call of ni of the images.
Frame WithImages(const Frame& f, int ni);

// The largest cross: a radial block holds one work item per window line, and a block holds at
// most 1024 items; the quadrant bins of a pair at this cross just fit a block's scratch.
constexpr int kMaxCross = 1024;

// The largest rows or cols of a frame: positions are floats, which hold every whole pixel up
// to 2^24 and only every second one beyond it, and the kernels turn them into ints.
constexpr int kMaxSide = 1 << 24;

// The most work items of a pair launch's block on a GPU, the pair kernels' launch bound.
constexpr unsigned kPairBlockBound = 512;

// Blocks of the pair launches along y, where their beads lie: the CUDA runtime's limit.
constexpr unsigned kMaxPairGridY = 65535;

// A measurement's counts and launch fields as its caller gives them (threadsperblock 0: the
// device's own), with the names its interface gives the counts, for the refusals. The caller
// has checked that counts, sides and launch fields are positive and the cross in 5 .. kMaxCross.
struct ShapeRequest {
    long long images, beads;
    int rows, cols, cross;
    std::size_t pixelbytes;
    int threadsperblock, imagesperblock, beadsperblock, radimagesperblock, radbeadsperblock;
    const char *imagesName, *beadsName, *rowsName, *colsName;
};

// Why a measurement of this shape could never run, naming the field and the limit, or "":
// a side beyond kMaxSide; a block the device refuses (more work items than it or the kernels'
// bound allows, radbeadsperblock beyond the device's 64 along z); element counts beyond the
// kernels' 32-bit indices (pairs x cross and pairs x cross x cross, the radial windows'
// pixels), which also keep every element and radial grid within the device's extents; more
// blocks of beads than a grid holds along y; frames beyond a 64-bit byte count. Every factor
// is bounded before it is multiplied.
std::string ShapeLimitProblem(const ShapeRequest& r);

// Whether both arm strips of a bead at rough (x, y) lie inside a rows x cols image.
bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols);
