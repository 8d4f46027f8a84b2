// Launch shapes of a measurement and the geometry checks made before one.
#include "frame.h"

#include <limits>

#include "guard.h"
#include "pairrough.h"

// Rounds up without forming a + b, which could wrap: 10 over 4 is 9 / 4 + 1 = 3. Needs a >= 1 and
// b >= 1, since a - 1 wraps in unsigned arithmetic when a is 0.
unsigned CeilDiv(unsigned a, unsigned b) { return (a - 1) / b + 1; }

// Adds a block even when T divides n: 1000 over 256 gives 4 blocks, 1024 gives 5. A kernel on this
// grid therefore has to skip the items from n on.
dev::Dim3 ElementGrid(int n, int T) { return {static_cast<unsigned>(n / T + 1), 1, 1}; }

// Images run along x and beads along y, the axes on which FindDelta and FitPrepandPhase read them.
// Rounding up leaves surplus items, which those kernels drop by their range test: 10 images in
// blocks of 4 make 3 blocks, so 2 image positions stay idle.
dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock) {
    return {CeilDiv(numofimages, imagesperblock), CeilDiv(numofbeads, beadsperblock), 1};
}

// The grid is flattened onto x, so a block's image and bead groups both have to come from its one
// index.
dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock) {
    return {CeilDiv(numofimages, radimagesperblock) * CeilDiv(numofbeads, radbeadsperblock), 1, 1};
}

Frame MakeFrame(int T, int32_t imagesperblock, int32_t beadsperblock, int32_t radimagesperblock,
                int32_t radbeadsperblock, int ni, int rows, int cols, int nb, int32_t cross,
                int32_t crossthickness, PixelType pixels) {
    Frame f;
    f.T = T;
    f.rows = rows;
    f.cols = cols;
    f.nb = nb;
    f.N = cross;
    f.thickness = crossthickness;
    f.pixels = pixels;
    f.pairBlock = {static_cast<unsigned>(imagesperblock), static_cast<unsigned>(beadsperblock), 1};
    f.radBlock = {static_cast<unsigned>(cross), static_cast<unsigned>(radimagesperblock),
                  static_cast<unsigned>(radbeadsperblock)};
    // Comes last because the grids are derived from the bead count and block shapes set above.
    return WithImages(f, ni);
}

// Works on a copy and keeps the block shapes, so the same frame can be resized to another image
// count.
Frame WithImages(const Frame& f, int ni) {
    Frame g = f;
    g.ni = ni;
    g.P = ni * f.nb;
    g.pairGrid = PairGrid(ni, f.nb, f.pairBlock.x, f.pairBlock.y);
    g.radGrid = RadialGrid(ni, f.nb, f.radBlock.y, f.radBlock.z);
    return g;
}

namespace {

// A count, field or product named, beyond its limit.
std::string Beyond(const std::string& what, long long value, const std::string& limit) {
    return what + " " + std::to_string(value) + " exceeds " + limit;
}

std::string BlockProblem(const ShapeRequest& r) {
    const std::string items = std::to_string(dev::kMaxBlockItems) + " work items per block";
    const std::string refused = "invalid configuration argument: ";
    if (r.threadsperblock > static_cast<int>(dev::kMaxBlockItems))
        return refused + Beyond("threadsperblock", r.threadsperblock, items);
    // On a GPU the pair kernels are compiled for blocks of at most kPairBlockBound items.
    const unsigned pairItems = dev::BlockItemsWithin(kPairBlockBound);
    const long long pair = 1ll * r.imagesperblock * r.beadsperblock;
    if (pair > pairItems)
        return refused + Beyond("imagesperblock x beadsperblock =", pair,
                                pairItems < dev::kMaxBlockItems
                                    ? std::to_string(pairItems) + " work items, the pair kernels' launch bound"
                                    : items);
    if (r.radbeadsperblock > static_cast<int>(dev::kMaxBlockZ))
        return refused + Beyond("radbeadsperblock", r.radbeadsperblock,
                                std::to_string(dev::kMaxBlockZ) + ", the device's block extent along z");
    // The same three extents that MakeFrame gives radBlock, widened before they are multiplied.
    const long long radial = 1ll * r.cross * r.radimagesperblock * r.radbeadsperblock;
    if (radial > dev::kMaxBlockItems)
        return refused + Beyond("cross x radimagesperblock x radbeadsperblock =", radial, items);
    return "";
}

// Limits are divided rather than counts multiplied, so the tests themselves cannot overflow; cross
// must be at least 1. With cross = 100 the second test allows 2147483647 / 10000 = 214748 pairs.
std::string CountProblem(const ShapeRequest& r) {
    const long long limit = 2147483647ll, pairs = r.images * r.beads;
    const std::string what = std::string(r.imagesName) + " x " + r.beadsName;
    if (pairs > limit / r.cross) return Refusal(what + " x cross exceeds 2^31 - 1");
    if (pairs > limit / (1ll * r.cross * r.cross)) return Refusal(what + " x cross x cross exceeds 2^31 - 1");
    // CeilDiv takes unsigned, so this relies on the pair tests above having bounded the bead
    // count, given at least one image.
    if (CeilDiv(r.beads, r.beadsperblock) > kMaxPairGridY)
        return Refusal(std::string(r.beadsName) + " exceeds " + std::to_string(kMaxPairGridY) + " x beadsperblock");
    const long long frame = 1ll * r.rows * r.cols * static_cast<long long>(r.pixelbytes);
    if (r.images > std::numeric_limits<long long>::max() / frame)
        return Refusal(std::string(r.imagesName) + " x " + r.rowsName + " x " + r.colsName + " x " +
                       std::to_string(r.pixelbytes) + " bytes exceeds 2^63 - 1");
    return "";
}

}  // namespace

// Returns the first problem found, or an empty string. The sides go first because CountProblem
// multiplies rows by cols, which 2^24 each keeps within 2^48.
std::string ShapeLimitProblem(const ShapeRequest& r) {
    const std::string side = std::to_string(kMaxSide) + " (2^24), the most pixels a float position resolves";
    if (r.rows > kMaxSide) return Refusal(Beyond(r.rowsName, r.rows, side));
    if (r.cols > kMaxSide) return Refusal(Beyond(r.colsName, r.cols, side));
    const std::string block = BlockProblem(r);
    return block.empty() ? CountProblem(r) : block;
}

bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols) {
    return pairrough::ArmsInside(x, y, cross, crossthickness, rows, cols);
}
