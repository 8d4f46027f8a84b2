// The CPU backend's block runner: the blocks of a launch in parallel on oneTBB worker threads,
// the work items of one block one after another on one thread.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "launch.h"

namespace dev::detail {

namespace {

// Launches of at most this many work items run on the calling thread; parallel ranges hold at
// least kGrainItems items.
constexpr long long kInlineItems = 32;
constexpr long long kGrainItems = 64;

}  // namespace

void RunBlocks(Dim3 grid, Dim3 block, BlocksFn body, void* ctx) {
    const long long blocks = 1ll * grid.x * grid.y * grid.z;
    const long long items = blocks * block.x * block.y * block.z;
    if (blocks == 1 || items <= kInlineItems) {
        body(ctx, grid, block, 0, blocks);
        return;
    }
    // Ranges of at least kGrainItems items, several per worker for balance.
    const long long grain = std::max(1ll, kGrainItems / (items / blocks));
    tbb::parallel_for(tbb::blocked_range<long long>(0, blocks, grain),
                      [&](const tbb::blocked_range<long long>& r) {
                          body(ctx, grid, block, r.begin(), r.end());
                      });
}

}  // namespace dev::detail
