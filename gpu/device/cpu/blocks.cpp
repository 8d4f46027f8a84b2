// The CPU backend's block runner: the blocks of a launch in parallel on the backend's own
// worker threads (pool.h) or on oneTBB's, the work items of one block one after another on one
// thread. Test builds may run a block's items in a random order, and on several threads at once.
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

#include "launch.h"
#include "pool.h"

#if defined(TRACKER_ITEM_ORDER)
#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>
#endif
#if defined(TRACKER_ITEM_THREADS)
#include <numeric>
#include <thread>
#endif

namespace dev::detail {

namespace {

// Launches of at most this many work items run on the calling thread: a run on the pool costs
// 3 to 12 us to start and join when other processes load the cores, more than a light
// kernel's 2048 items (the bead check: a few ns each); the library's heavy kernels run in pair
// passes. Parallel ranges hold at least kGrainItems items. Launches of up to kPoolItems items,
// and transforms of up to kPoolChunks chunks, run on the backend's pool, whose start and join
// cost less than oneTBB's; larger ones, whose work dwarfs either, on oneTBB, whose work
// stealing holds up better when other processes load the cores.
constexpr long long kInlineItems = 2048;
constexpr long long kGrainItems = 64;
constexpr long long kPoolItems = 65536;
constexpr int kPoolChunks = 32;
// See ChunksOf.
constexpr long long kPassRounds = 4, kMaxRangePairs = 64;

// The threads a run may use: oneTBB's limit of parallelism, through which callers choose the
// number of workers (tbb::global_control), and which the pool keeps within the cores.
long long Threads() {
    return static_cast<long long>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

}  // namespace

#if defined(TRACKER_ITEM_ORDER)

namespace {

// SplitMix64: every step a well-mixed 64-bit value.
unsigned long long Mix(unsigned long long z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

unsigned long long Seed() {
    const char* text = std::getenv("TRACKER_ITEM_ORDER_SEED");
    return text == nullptr ? 1 : std::strtoull(text, nullptr, 10);
}

std::atomic<unsigned long long> launches{0};

// A Fisher-Yates shuffle of order[0, n) drawn from stream.
template <class T>
void Shuffle(T* order, std::size_t n, unsigned long long stream) {
    unsigned long long state = Mix(stream);
    for (std::size_t k = n; k-- > 1;) {
        state = Mix(state + k);
        std::swap(order[k], order[state % (k + 1)]);
    }
}

Item ItemAt(Item it, unsigned k) {
    it.threadIdx = {k % it.blockDim.x, (k / it.blockDim.x) % it.blockDim.y,
                    k / (it.blockDim.x * it.blockDim.y)};
    return it;
}

}  // namespace

unsigned long long LaunchStream() {
    static const unsigned long long seed = Mix(Seed());
    return Mix(seed + launches.fetch_add(1, std::memory_order_relaxed));
}

void ForEachXInOrder(const Item& first, unsigned count, unsigned long long stream, void (*f)(void*, const Item&),
                     void* fctx) {
    std::array<unsigned short, 1024> order;
    for (unsigned k = 0; k < count; ++k) order[k] = static_cast<unsigned short>(first.threadIdx.x + k);
    Shuffle(order.data(), count, stream);
    Item it = first;
    for (unsigned k = 0; k < count; ++k) {
        it.threadIdx.x = order[k];
        f(fctx, it);
    }
}

void ForEachItemInOrder(const Item& first, unsigned long long stream, void (*f)(void*, const Item&),
                        void* fctx) {
    const unsigned n = first.blockDim.x * first.blockDim.y * first.blockDim.z;
    std::array<unsigned short, 1024> order;
    for (unsigned k = 0; k < n; ++k) order[k] = static_cast<unsigned short>(k);
    Shuffle(order.data(), n, stream);
    for (unsigned k = 0; k < n; ++k) f(fctx, ItemAt(first, order[k]));
}

#endif

#if defined(TRACKER_ITEM_THREADS)

namespace {

// Blocks of a wave, whose scratch is held at once, and threads that share a wave's items.
constexpr long long kWaveBlocks = 16;
constexpr unsigned kThreads = 4;

// body(t) on kThreads plain threads at once, the calling thread waiting for all.
template <class Body>
void OnThreads(Body body) {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < kThreads; ++t) pool.emplace_back(body, t);
    for (std::thread& th : pool) th.join();
}

}  // namespace

void RunWaves(Dim3 grid, Dim3 block, int phases, std::size_t scratch, unsigned long long stream, PhaseFn f,
              void* ctx) {
    const long long blocks = 1ll * grid.x * grid.y * grid.z;
    const unsigned items = block.x * block.y * block.z;
    const std::size_t words = (scratch + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    std::vector<std::max_align_t> scratches(words * kWaveBlocks);
    for (long long first = 0; first < blocks; first += kWaveBlocks) {
        const long long wave = std::min(kWaveBlocks, blocks - first);
        std::vector<unsigned> order(wave * items);
        for (int phase = 0; phase < phases; ++phase) {
            std::iota(order.begin(), order.end(), 0u);
            Shuffle(order.data(), order.size(), stream + (first * phases + phase));
            OnThreads([&](unsigned t) {
                for (std::size_t k = t; k < order.size(); k += kThreads) {
                    const long long b = order[k] / items;
                    Item it = ItemAt(FirstItem(grid, block, first + b), order[k] % items);
                    it.scratch = scratch == 0 ? nullptr : scratches.data() + b * words;
                    f(ctx, phase, it);
                }
            });
        }
    }
}

void ForEachIndex(int n, void (*fn)(void* ctx, int k), void* ctx) {
    OnThreads([&](unsigned t) {
        for (int k = static_cast<int>(t); k < n; k += static_cast<int>(kThreads)) fn(ctx, k);
    });
}

#else

void ForEachIndex(int n, void (*fn)(void* ctx, int k), void* ctx) {
    struct Indices {
        void (*fn)(void*, int);
        void* ctx;
    } indices{fn, ctx};
    const RangeFn range = [](void* c, long long first, long long last) {
        const auto& i = *static_cast<const Indices*>(c);
        for (long long k = first; k < last; ++k) i.fn(i.ctx, static_cast<int>(k));
    };
    if (n > kPoolChunks || !RunOnPool(n, 1, Threads(), range, &indices))
        tbb::parallel_for(0, n, [&](int k) { fn(ctx, k); });
}

#endif

PassRun& CurrentPass() {
    thread_local PassRun pass;
    return pass;
}

long long PairRunsStart(const PairMap& map, long long first) {
    return map.kind == PairMap::Elements ? first * map.per : first;
}

bool NextPairRun(const PairMap& map, Dim3 grid, Dim3 block, long long last, long long& cursor, Item& it,
                 unsigned& count) {
    it.blockDim = block;
    it.gridDim = grid;
    if (map.kind == PairMap::Elements) {
        // The elements of all the pairs lie in one stretch, split only at the blocks' ends.
        const long long end = last * map.per;
        if (cursor >= end) return false;
        it.blockIdx = {static_cast<unsigned>(cursor / block.x), 0, 0};
        it.threadIdx = {static_cast<unsigned>(cursor % block.x), 0, 0};
        count = static_cast<unsigned>(std::min<long long>(block.x - it.threadIdx.x, end - cursor));
        cursor += count;
        return true;
    }
    if (cursor >= last) return false;
    const long long image = cursor / map.numofbeads, bead = cursor % map.numofbeads;
    ++cursor;
    if (map.kind == PairMap::Items) {
        it.blockIdx = {static_cast<unsigned>(image / block.x), static_cast<unsigned>(bead / block.y), 0};
        it.threadIdx = {static_cast<unsigned>(image % block.x), static_cast<unsigned>(bead % block.y), 0};
        count = 1;
        return true;
    }
    const long long imageblocks = (map.numofimages + block.y - 1) / block.y;
    it.blockIdx = {static_cast<unsigned>(bead / block.z * imageblocks + image / block.y), 0, 0};
    it.threadIdx = {0, static_cast<unsigned>(image % block.y), static_cast<unsigned>(bead % block.z)};
    count = block.x;
    return true;
}

PassChunks ChunksOf(long long pairs, long long threads) {
    const long long large = (pairs + threads * kMaxRangePairs - 1) / (threads * kMaxRangePairs);
    const long long rounds = std::max({1ll, large, std::min(kPassRounds, pairs / (2 * threads))});
    PassChunks c;
    c.count = std::clamp(rounds * threads, 1ll, std::max(1ll, pairs / 2));
    c.size = pairs / c.count;
    c.extra = pairs % c.count;
    return c;
}

namespace {

// The calling thread's part in a pass for the scope's life, and none after it.
class PassScope {
public:
    explicit PassScope(const PassRun& run) : pass_(CurrentPass()) { pass_ = run; }
    ~PassScope() { pass_ = PassRun{}; }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

private:
    PassRun& pass_;
};

struct Pass {
    void (*body)(void*);
    void* ctx;
    long long pairs;
    PassChunks chunks;
    std::vector<PassStepRecord>* steps;
};

// The pass's body for its ranges [first, last) on the calling thread.
void RunRanges(const Pass& p, long long first, long long last) {
    for (long long r = first; r < last; ++r) {
        PassRun run;
        run.mode = PassRun::Run;
        run.pairs = p.pairs;
        run.chunks = p.chunks;
        run.first = r * p.chunks.size + std::min(r, p.chunks.extra);
        run.last = run.first + p.chunks.size + (r < p.chunks.extra ? 1 : 0);
        run.steps = p.steps;
        const PassScope scope(run);
        p.body(p.ctx);
    }
}

}  // namespace

void RunBlocks(Dim3 grid, Dim3 block, bool scratch, BlocksFn body, void* ctx) {
    const long long blocks = 1ll * grid.x * grid.y * grid.z;
    const long long items = blocks * block.x * block.y * block.z;
    if (blocks == 1 || (!scratch && items <= kInlineItems)) {
        body(ctx, grid, block, 0, blocks);
        return;
    }
    // Ranges of at least kGrainItems items, or of single blocks that share scratch.
    const long long grain = scratch ? 1 : std::max(1ll, kGrainItems / (items / blocks));
    struct Blocks {
        BlocksFn body;
        void* ctx;
        Dim3 grid, block;
    } launch{body, ctx, grid, block};
    const RangeFn range = [](void* c, long long first, long long last) {
        const auto& l = *static_cast<const Blocks*>(c);
        l.body(l.ctx, l.grid, l.block, first, last);
    };
    if (items <= kPoolItems && RunOnPool(blocks, grain, Threads(), range, &launch)) return;
    tbb::parallel_for(tbb::blocked_range<long long>(0, blocks, grain),
                      [&](const tbb::blocked_range<long long>& r) {
                          body(ctx, grid, block, r.begin(), r.end());
                      });
}

}  // namespace dev::detail

namespace dev {

// A pass met inside another's body (whose steps it then is) runs its body as it is; so does
// one of no pair, whose steps are the launches themselves. A pass of a single pair runs on the
// calling thread, its steps checked and run one after another, without waking the workers; its
// transforms are whole batches.
void PairPass(long long pairs, void (*body)(void*), void* ctx) {
    using detail::PassRun;
    if (pairs < 1 || detail::CurrentPass().mode != PassRun::None) {
        body(ctx);
        return;
    }
    if (pairs == 1) {
        PassRun single;
        single.mode = PassRun::Inline;
        single.pairs = single.last = 1;
        const detail::PassScope scope(single);
        body(ctx);
        return;
    }
    // Kept by the thread from pass to pass, so that steady calls allocate nothing.
    thread_local std::vector<detail::PassStepRecord> steps;
    steps.clear();
    const long long threads = detail::Threads();
    const detail::Pass pass{body, ctx, pairs, detail::ChunksOf(pairs, threads), &steps};
    {
        PassRun check;
        check.mode = PassRun::Check;
        check.pairs = pairs;
        check.chunks = pass.chunks;
        check.steps = &steps;
        const detail::PassScope scope(check);
        body(ctx);
    }
    const detail::RangeFn range = [](void* c, long long first, long long last) {
        detail::RunRanges(*static_cast<const detail::Pass*>(c), first, last);
    };
    if (pairs <= detail::kPoolItems &&
        detail::RunOnPool(pass.chunks.count, 1, threads, range, const_cast<detail::Pass*>(&pass)))
        return;
    tbb::parallel_for(tbb::blocked_range<long long>(0, pass.chunks.count),
                      [&](const tbb::blocked_range<long long>& r) { detail::RunRanges(pass, r.begin(), r.end()); });
}

}  // namespace dev
