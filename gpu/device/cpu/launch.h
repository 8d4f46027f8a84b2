// Launches on the CPU backend: blocks run in parallel on worker threads, the work items of
// one block one after another on one thread. A two-phase kernel runs its first phase for
// every item of a block before the second, which stands for a barrier over the block.
#pragma once

#include <atomic>
#include <tuple>

#include "../device.h"

namespace dev {

// Kernels are launched only once registered under their name, as the CUDA runtime registers
// a library's kernels when it loads; the library registers its own (gpu/kernels.cpp).
void RegisterKernel(const void* kernel, const char* name);
void UnregisterKernel(const void* kernel);
const char* KernelName(const void* kernel);

// Checks a launch the way the CUDA runtime does: a registered kernel, no extent 0, at most
// 1024 items per block, block extents at most 1024, 1024, 64 and grid extents at most
// 2^31 - 1, 65535, 65535. A refused launch becomes the last error.
bool CheckLaunch(const void* kernel, Dim3 grid, Dim3 block);

namespace detail {
using BlockFn = void (*)(void* ctx, const Item& first);
// Runs fn once per block of the grid, in parallel; `first` is item (0, 0, 0) of the block.
void RunBlocks(Dim3 grid, Dim3 block, BlockFn fn, void* ctx);

template <class F>
inline void ForEachItem(Item it, F&& f) {
    for (it.threadIdx.z = 0; it.threadIdx.z < it.blockDim.z; ++it.threadIdx.z)
        for (it.threadIdx.y = 0; it.threadIdx.y < it.blockDim.y; ++it.threadIdx.y)
            for (it.threadIdx.x = 0; it.threadIdx.x < it.blockDim.x; ++it.threadIdx.x) f(it);
}
}  // namespace detail

inline void AtomicAdd(float* address, float value) {
    std::atomic_ref<float>(*address).fetch_add(value, std::memory_order_relaxed);
}

// Launch<Kernel>(grid, block, args...): Kernel(const Item&, args...) on every work item.
template <auto Kernel, class... Args>
void Launch(Dim3 grid, Dim3 block, Args... args) {
    if (!CheckLaunch(reinterpret_cast<const void*>(Kernel), grid, block)) return;
    auto body = [](void* ctx, const Item& first) {
        auto* c = static_cast<std::tuple<Args...>*>(ctx);
        detail::ForEachItem(first, [c](const Item& it) {
            std::apply([&it](Args... a) { Kernel(it, a...); }, *c);
        });
    };
    std::tuple<Args...> ctx(args...);
    detail::RunBlocks(grid, block, body, &ctx);
}

// LaunchPhased<Phase1, Phase2>(grid, block, args...): both phases with a barrier over each
// block between them. Registered and checked under Phase1.
template <auto Phase1, auto Phase2, class... Args>
void LaunchPhased(Dim3 grid, Dim3 block, Args... args) {
    if (!CheckLaunch(reinterpret_cast<const void*>(Phase1), grid, block)) return;
    auto body = [](void* ctx, const Item& first) {
        auto* c = static_cast<std::tuple<Args...>*>(ctx);
        detail::ForEachItem(first, [c](const Item& it) {
            std::apply([&it](Args... a) { Phase1(it, a...); }, *c);
        });
        detail::ForEachItem(first, [c](const Item& it) {
            std::apply([&it](Args... a) { Phase2(it, a...); }, *c);
        });
    };
    std::tuple<Args...> ctx(args...);
    detail::RunBlocks(grid, block, body, &ctx);
}

}  // namespace dev
