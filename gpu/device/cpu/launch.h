// Launches on the CPU backend: blocks run in parallel on worker threads, the work items of
// one block one after another on one thread. A two-phase kernel runs its first phase for
// every item of a block before the second, which stands for a barrier over the block; its
// block scratch lies on the stack of the thread that runs the block. Test builds with
// TRACKER_ITEM_ORDER run the items of each block in an order of their own per launch and
// phase, and with TRACKER_ITEM_THREADS the items of several blocks on several threads at
// once, as a GPU may.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

#include "../device.h"

namespace dev {

// Adjacent pixels of an image line that a kernel reads and bins together: the vector units take
// 16 8-bit pixels from one load. A kernel adds in the same order whatever the run, so that both
// backends add the same values in the same order.
constexpr int kPixelRun = 16;

// Kernels are launched only once registered under their name, as the CUDA runtime registers
// a library's kernels when it loads; the library registers its own (gpu/kernels.cpp). A
// registration is refused, registering nothing, for a null kernel or name (invalid value) and
// when the registry is full (out of memory).
Error RegisterKernel(const void* kernel, const char* name);
void UnregisterKernel(const void* kernel);
const char* KernelName(const void* kernel);

// Checks a launch the way the CUDA runtime does: a registered kernel, no extent 0, at most
// 1024 items per block, block extents at most 1024, 1024, 64, grid extents at most
// 2^31 - 1, 65535, 65535 and at most kMaxScratchBytes of block scratch. A refused launch
// becomes the last error.
bool CheckLaunch(const void* kernel, Dim3 grid, Dim3 block, std::size_t scratch = 0);

namespace detail {

// Runs body(ctx, first, last) over ranges [first, last) of the grid's blocks, numbered x
// fastest, in parallel on worker threads; a launch of few work items runs on the calling
// thread, where waking workers would cost more than the work. The blocks of a launch with
// block scratch (`scratch`) each do a block's whole work however few items they hold, so they
// are shared out one by one and run on the calling thread only when there is one.
using BlocksFn = void (*)(void* ctx, Dim3 grid, Dim3 block, long long first, long long last);
void RunBlocks(Dim3 grid, Dim3 block, bool scratch, BlocksFn body, void* ctx);

// Item (0, 0, 0) of block number b.
inline Item FirstItem(Dim3 grid, Dim3 block, long long b) {
    Item it;
    const long long gx = grid.x, gxy = gx * grid.y;
    it.blockIdx = {static_cast<unsigned>(b % gx), static_cast<unsigned>((b / gx) % grid.y),
                   static_cast<unsigned>(b / gxy)};
    it.threadIdx = {0, 0, 0};
    it.blockDim = block;
    it.gridDim = grid;
    return it;
}

template <class F>
inline void ForEachItem(Item it, F&& f) {
    for (it.threadIdx.z = 0; it.threadIdx.z < it.blockDim.z; ++it.threadIdx.z)
        for (it.threadIdx.y = 0; it.threadIdx.y < it.blockDim.y; ++it.threadIdx.y)
            for (it.threadIdx.x = 0; it.threadIdx.x < it.blockDim.x; ++it.threadIdx.x) f(it);
}

// fn(ctx, k) for every k in [0, n), on worker threads.
void ForEachIndex(int n, void (*fn)(void* ctx, int k), void* ctx);

#if defined(TRACKER_ITEM_ORDER)
// A value of its own for every launch, from the seed in TRACKER_ITEM_ORDER_SEED.
unsigned long long LaunchStream();
// f(fctx, item) for every item of the block of `first` in the order that `stream` picks.
void ForEachItemInOrder(const Item& first, unsigned long long stream, void (*f)(void*, const Item&),
                        void* fctx);
#endif

#if defined(TRACKER_ITEM_THREADS)
// Runs phase `phase` of a launch on one item.
using PhaseFn = void (*)(void* ctx, int phase, const Item& it);
// Every phase of a launch over waves of its blocks: in each wave, phase by phase, the items of
// all its blocks in an order that `stream` picks, on several threads at once (plain threads,
// whose start and end the thread sanitizer sees), each block with scratch of its own.
void RunWaves(Dim3 grid, Dim3 block, int phases, std::size_t scratch, unsigned long long stream, PhaseFn f,
              void* ctx);
#endif

// A step of a pair pass as its check left it: whether it runs, and the value that orders its
// items in test builds that choose an order, drawn once for the whole step on the calling
// thread, so that a seed gives the same orders whichever thread runs which pairs.
struct PassStepRecord {
    bool runs;
    unsigned long long stream;
};

// The ranges a pass of `pairs` pairs is run in: `count` ranges in order, the first `extra`
// of them size + 1 pairs each, the others `size`. No range holds a single pair, so that a
// range's transforms are batches of two or more, whose sequences FFTW transforms bit for bit
// as in the whole batch.
struct PassChunks {
    long long size = 0, count = 0, extra = 0;
};
// The ranges of a pass run on `threads` workers: a whole number of rounds of the workers where
// the pass has pairs enough, so that each worker's share differs from another's by at most a
// pair where the workers run alike, the larger ranges first. Up to kPassRounds rounds, for balance when workers start
// late or run slower, of ranges of at most kMaxRangePairs pairs, whose buffers stay in a
// core's cache from step to step.
PassChunks ChunksOf(long long pairs, long long threads);

// The calling thread's part in a pair pass (device.h): none; checking the pass's steps on the
// calling thread, each step's outcome recorded in `steps`; running the steps that passed for
// the pairs [first, last) of the pass's `pairs`; or, in a pass of a single pair, checking each
// step and running it at once for that pair, on the calling thread.
struct PassRun {
    enum Mode { None, Check, Run, Inline };
    Mode mode = None;
    long long pairs = 0, first = 0, last = 0;
    PassChunks chunks;
    std::vector<PassStepRecord>* steps = nullptr;
    std::size_t step = 0;

    // Whether the pass's steps are checked first and then run for ranges of its pairs, whose
    // transforms are parts of the whole batch.
    bool Ranged() const { return mode == Check || mode == Run; }
    void Record(bool runs, unsigned long long stream = 0) { steps->push_back({runs, stream}); }
    const PassStepRecord& Next() { return (*steps)[step++]; }
};
PassRun& CurrentPass();

#if defined(TRACKER_ITEM_ORDER)
// f(fctx, item) for the items of `first`'s block at x = first.threadIdx.x onwards, `count` of
// them, in the order that `stream` picks.
void ForEachXInOrder(const Item& first, unsigned count, unsigned long long stream, void (*f)(void*, const Item&),
                     void* fctx);
#endif

// The runs of work items of the pairs [first, last) under `map`, one after another: each run
// is `count` items along x from `it` on, within one block; for a phased launch, whose map is
// Lanes, one pair's lanes. `cursor` starts at PairRunsStart and moves on with each run; false
// when no run is left.
long long PairRunsStart(const PairMap& map, long long first);
bool NextPairRun(const PairMap& map, Dim3 grid, Dim3 block, long long last, long long& cursor, Item& it,
                 unsigned& count);

// The items of one run in turn; stream picks the order in test builds that choose one.
template <class F>
inline void RunPairItems(Item it, unsigned count, [[maybe_unused]] unsigned long long stream, F&& f) {
#if defined(TRACKER_ITEM_ORDER)
    using Body = std::remove_reference_t<F>;
    ForEachXInOrder(it, count, stream, [](void* c, const Item& i) { (*static_cast<Body*>(c))(i); }, &f);
#else
    for (const unsigned end = it.threadIdx.x + count; it.threadIdx.x < end; ++it.threadIdx.x) f(it);
#endif
}

// One phase over every item of a block; stream picks the order in test builds that choose one.
template <class F>
inline void RunItems(const Item& it, [[maybe_unused]] unsigned long long stream, F&& f) {
#if defined(TRACKER_ITEM_ORDER)
    using Body = std::remove_reference_t<F>;
    ForEachItemInOrder(it, stream, [](void* c, const Item& i) { (*static_cast<Body*>(c))(i); }, &f);
#else
    ForEachItem(it, f);
#endif
}

// A launch's arguments with the block scratch it asked for and the value that orders its items.
template <class... Args>
struct Launched {
    std::tuple<Args...> args;
    std::size_t scratch = 0;
    unsigned long long stream = 0;
};

template <class... Args>
Launched<Args...> Prepare(std::size_t scratch, Args... args) {
#if defined(TRACKER_ITEM_ORDER)
    return {std::tuple<Args...>(args...), scratch, LaunchStream()};
#else
    return {std::tuple<Args...>(args...), scratch, 0};
#endif
}

// Every phase in turn over every item of each block of [first, last), with the launch's
// arguments and `scratch` as each block's scratch; the kernels inline into these loops. Each
// phase of each block draws its own order from the launch's stream.
template <auto... Phases, class... Args>
void RunPhasesOn(const Launched<Args...>& l, Dim3 grid, Dim3 block, long long first, long long last,
                 void* scratch) {
    std::apply(
        [&](Args... a) {
            for (long long b = first; b < last; ++b) {
                Item it = FirstItem(grid, block, b);
                it.scratch = scratch;
                unsigned long long stream = l.stream + sizeof...(Phases) * b;
                (RunItems(it, stream++, [&](const Item& item) { Phases(item, a...); }), ...);
            }
        },
        l.args);
}

// The same with block scratch on the stack of the thread that runs the blocks, where a block
// runs to its end before the next: no heap, and nothing shared with other threads' blocks.
template <auto... Phases, class... Args>
[[gnu::noinline]] void RunPhasesWithScratch(const Launched<Args...>& l, Dim3 grid, Dim3 block,
                                            long long first, long long last) {
    alignas(std::max_align_t) unsigned char scratch[kMaxScratchBytes];
    RunPhasesOn<Phases...>(l, grid, block, first, last, scratch);
}

template <auto... Phases, class... Args>
void RunPhases(const Launched<Args...>& l, Dim3 grid, Dim3 block, long long first, long long last) {
    if (l.scratch == 0)
        RunPhasesOn<Phases...>(l, grid, block, first, last, nullptr);
    else
        RunPhasesWithScratch<Phases...>(l, grid, block, first, last);
}

// Every phase in turn over each run of the work items of the pairs [first, last) under `map`,
// with `scratch` as the block scratch, where each pair's lanes keep to their own part. The
// kernels inline into the loop, as into a whole launch's.
template <auto... Phases, class... Args>
[[gnu::flatten]] void RunPairsOn(const PairMap& map, const Launched<Args...>& l, Dim3 grid, Dim3 block,
                                  long long first, long long last, void* scratch) {
    std::apply(
        [&](Args... a) {
            Item it;
            unsigned count = 0;
            long long cursor = PairRunsStart(map, first);
            while (NextPairRun(map, grid, block, last, cursor, it, count)) {
                it.scratch = scratch;
                unsigned long long stream = l.stream + sizeof...(Phases) * cursor;
                (RunPairItems(it, count, stream++, [&](const Item& item) { Phases(item, a...); }), ...);
            }
        },
        l.args);
}

template <auto... Phases, class... Args>
[[gnu::noinline]] void RunPairsWithScratch(const PairMap& map, const Launched<Args...>& l, Dim3 grid, Dim3 block,
                                           long long first, long long last) {
    alignas(std::max_align_t) unsigned char scratch[kMaxScratchBytes];
    RunPairsOn<Phases...>(map, l, grid, block, first, last, scratch);
}

// Every phase of a step of a pair pass over the work items of the pairs [first, last).
template <auto... Phases, class... Args>
void RunPairs(const PairMap& map, const Launched<Args...>& l, Dim3 grid, Dim3 block, long long first,
              long long last) {
    if (l.scratch == 0)
        RunPairsOn<Phases...>(map, l, grid, block, first, last, nullptr);
    else
        RunPairsWithScratch<Phases...>(map, l, grid, block, first, last);
}

// A step of a pair pass: checked on the calling thread, run for the thread's pairs, or, in a
// pass of a single pair, both at once. A single pair's step runs only that pair's work items,
// not the rest of the grid, whose items have no pair and do nothing.
template <auto... Phases, class... Args>
void PassStep(const void* kernel, const PairMap& map, Dim3 grid, Dim3 block, std::size_t scratch, Args... args) {
    PassRun& pass = CurrentPass();
    if (pass.mode == PassRun::Check) {
        const bool runs = CheckLaunch(kernel, grid, block, scratch);
        pass.Record(runs, Prepare(scratch, args...).stream);
        return;
    }
    if (pass.mode == PassRun::Inline) {
        if (CheckLaunch(kernel, grid, block, scratch))
            RunPairs<Phases...>(map, Prepare(scratch, args...), grid, block, pass.first, pass.last);
        return;
    }
    const PassStepRecord& step = pass.Next();
    if (!step.runs) return;
    RunPairs<Phases...>(map, Launched<Args...>{std::tuple<Args...>(args...), scratch, step.stream}, grid, block,
                        pass.first, pass.last);
}

// Every phase of a launch over the whole grid.
template <auto... Phases, class... Args>
void RunLaunch(Dim3 grid, Dim3 block, Launched<Args...>& ctx) {
#if defined(TRACKER_ITEM_THREADS)
    RunWaves(grid, block, sizeof...(Phases), ctx.scratch, ctx.stream, [](void* c, int phase, const Item& it) {
        std::apply(
            [&](Args... a) {
                int k = 0;
                ((k++ == phase ? Phases(it, a...) : void()), ...);
            },
            static_cast<Launched<Args...>*>(c)->args);
    }, &ctx);
#else
    RunBlocks(grid, block, ctx.scratch != 0, [](void* c, Dim3 g, Dim3 b, long long first, long long last) {
        RunPhases<Phases...>(*static_cast<Launched<Args...>*>(c), g, b, first, last);
    }, &ctx);
#endif
}

}  // namespace detail

// Launch<Kernel>(grid, block, args...): Kernel(const Item&, args...) on every work item.
template <auto Kernel, class... Args>
void Launch(Dim3 grid, Dim3 block, Args... args) {
    if (!CheckLaunch(reinterpret_cast<const void*>(Kernel), grid, block)) return;
    auto ctx = detail::Prepare(0, args...);
    detail::RunLaunch<Kernel>(grid, block, ctx);
}

// LaunchPhased<Phase1, Phase2>(grid, block, scratch, args...): both phases with a barrier over
// each block between them, and `scratch` bytes of block scratch. Registered and checked under
// Phase1.
template <auto Phase1, auto Phase2, class... Args>
void LaunchPhased(Dim3 grid, Dim3 block, std::size_t scratch, Args... args) {
    if (!CheckLaunch(reinterpret_cast<const void*>(Phase1), grid, block, scratch)) return;
    auto ctx = detail::Prepare(scratch, args...);
    detail::RunLaunch<Phase1, Phase2>(grid, block, ctx);
}

// LaunchOver<Kernel>(map, grid, block, args...): Launch<Kernel>, and in a pair pass the
// kernel on the work items of the running thread's pairs.
template <auto Kernel, class... Args>
void LaunchOver(const PairMap& map, Dim3 grid, Dim3 block, Args... args) {
    if (detail::CurrentPass().mode == detail::PassRun::None)
        Launch<Kernel>(grid, block, args...);
    else
        detail::PassStep<Kernel>(reinterpret_cast<const void*>(Kernel), map, grid, block, 0, args...);
}

// LaunchPhasedOver<Phase1, Phase2>(map, grid, block, scratch, args...): LaunchPhased, and in
// a pair pass both phases on the work items of each of the running thread's pairs in turn;
// its map is PairLanes.
template <auto Phase1, auto Phase2, class... Args>
void LaunchPhasedOver(const PairMap& map, Dim3 grid, Dim3 block, std::size_t scratch, Args... args) {
    if (detail::CurrentPass().mode == detail::PassRun::None)
        LaunchPhased<Phase1, Phase2>(grid, block, scratch, args...);
    else
        detail::PassStep<Phase1, Phase2>(reinterpret_cast<const void*>(Phase1), map, grid, block, scratch, args...);
}

}  // namespace dev
