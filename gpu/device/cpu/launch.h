// Launches on the CPU backend: blocks run in parallel on worker threads, the work items of
// one block one after another on one thread. A two-phase kernel runs its first phase for
// every item of a block before the second, which stands for a barrier over the block.
#pragma once

#include <atomic>
#include <tuple>

#include "../device.h"

namespace dev {

// Kernels are launched only once registered under their name, as the CUDA runtime registers
// a library's kernels when it loads; the library registers its own (gpu/kernels.cpp). A
// registration is refused, registering nothing, for a null kernel or name (invalid value) and
// when the registry is full (out of memory).
Error RegisterKernel(const void* kernel, const char* name);
void UnregisterKernel(const void* kernel);
const char* KernelName(const void* kernel);

// Checks a launch the way the CUDA runtime does: a registered kernel, no extent 0, at most
// 1024 items per block, block extents at most 1024, 1024, 64 and grid extents at most
// 2^31 - 1, 65535, 65535. A refused launch becomes the last error.
bool CheckLaunch(const void* kernel, Dim3 grid, Dim3 block);

namespace detail {

// Runs body(ctx, first, last) over ranges [first, last) of the grid's blocks, numbered x
// fastest, in parallel on worker threads; a launch of few work items runs on the calling
// thread, where waking workers would cost more than the work.
using BlocksFn = void (*)(void* ctx, Dim3 grid, Dim3 block, long long first, long long last);
void RunBlocks(Dim3 grid, Dim3 block, BlocksFn body, void* ctx);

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

// Every phase in turn over every item of each block of [first, last), with the launch's
// arguments; the kernels inline into these loops.
template <auto... Phases, class... Args>
void RunPhases(const std::tuple<Args...>& args, Dim3 grid, Dim3 block, long long first,
               long long last) {
    std::apply(
        [&](Args... a) {
            for (long long b = first; b < last; ++b) {
                const Item it = FirstItem(grid, block, b);
                (ForEachItem(it, [&](const Item& item) { Phases(item, a...); }), ...);
            }
        },
        args);
}

}  // namespace detail

// Atomic among all work items of a launch.
inline void AtomicAdd(float* address, float value) {
    std::atomic_ref<float>(*address).fetch_add(value, std::memory_order_relaxed);
}

// Atomic among the work items of one block: a plain addition here, where a block's items run
// one after another on one thread, so the order of the additions, and every sum, is fixed.
inline void BlockAtomicAdd(float* address, float value) { *address += value; }

// Launch<Kernel>(grid, block, args...): Kernel(const Item&, args...) on every work item.
template <auto Kernel, class... Args>
void Launch(Dim3 grid, Dim3 block, Args... args) {
    if (!CheckLaunch(reinterpret_cast<const void*>(Kernel), grid, block)) return;
    std::tuple<Args...> ctx(args...);
    detail::RunBlocks(grid, block, [](void* c, Dim3 g, Dim3 b, long long first, long long last) {
        detail::RunPhases<Kernel>(*static_cast<std::tuple<Args...>*>(c), g, b, first, last);
    }, &ctx);
}

// LaunchPhased<Phase1, Phase2>(grid, block, args...): both phases with a barrier over each
// block between them. Registered and checked under Phase1.
template <auto Phase1, auto Phase2, class... Args>
void LaunchPhased(Dim3 grid, Dim3 block, Args... args) {
    if (!CheckLaunch(reinterpret_cast<const void*>(Phase1), grid, block)) return;
    std::tuple<Args...> ctx(args...);
    detail::RunBlocks(grid, block, [](void* c, Dim3 g, Dim3 b, long long first, long long last) {
        detail::RunPhases<Phase1, Phase2>(*static_cast<std::tuple<Args...>*>(c), g, b, first, last);
    }, &ctx);
}

}  // namespace dev
