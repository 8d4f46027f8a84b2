// The sizes and launch shapes of one measurement, and the geometry checks made before one.
// Host code on every backend.
#pragma once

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

// Why an element count of a batch of `pairs` (image, bead) pairs overflows the kernels'
// 32-bit indices, naming the pairs as `what`, or "". The counts are the pairs' sequences of
// cross (and so cross - 1) elements and the cross x cross pixels of their radial windows.
std::string ElementLimitProblem(long long pairs, int cross, const std::string& what);

// The largest cross: a radial block holds one work item per window line, and a block holds at
// most 1024 items; the quadrant bins of a pair at this cross just fit a block's scratch.
constexpr int kMaxCross = 1024;

// Blocks of the pair launches along y, where their beads lie: the CUDA runtime's limit.
constexpr unsigned kMaxPairGridY = 65535;

// Why `beads` beads, beadsperblock to a block, overflow the pair launches' grid, naming the
// beads as `what`, or "". Images lie along x, where no batch reaches the limit.
std::string BeadGridProblem(int beads, int beadsperblock, const std::string& what);

// Whether both arm strips of a bead at rough (x, y) lie inside a rows x cols image.
bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols);
