// Launches on the CUDA backend: each kernel runs on the device through a __global__
// trampoline that builds the work-item context from the built-in indices, compiled for the
// launch's bound. A two-phase kernel gets __syncthreads() between its phases and its block
// scratch in dynamic shared memory. Launches go to the calling thread's current stream; the runtime checks them and keeps a refusal as the
// thread's last error, as the launch does for a block above its bound.
#pragma once

#if !defined(__CUDACC__)
#error "in a CUDA build, kernels and the units that launch them are compiled by nvcc"
#endif

#include "../device.h"
#include "streams.h"

namespace dev {

// Adjacent pixels of an image line that a kernel reads and bins together: a work item's registers
// hold a run of 8 under a bound of 1024 items per block. A kernel adds in the same order whatever
// the run, so that both backends add the same values in the same order.
constexpr int kPixelRun = 8;

namespace detail {

__device__ inline Item ThisItem() {
    Item it;
    it.blockIdx = {blockIdx.x, blockIdx.y, blockIdx.z};
    it.threadIdx = {threadIdx.x, threadIdx.y, threadIdx.z};
    it.blockDim = {blockDim.x, blockDim.y, blockDim.z};
    it.gridDim = {gridDim.x, gridDim.y, gridDim.z};
    return it;
}

// The device's limit of work items per block, the bound of a launch with a plain block.
constexpr unsigned kMaxItemsPerBlock = 1024;

// Each kernel is compiled for the largest block it is launched with, Bound: the compiler keeps
// it within the registers that Bound items may share, and no further.
template <unsigned Bound, auto Kernel, class... Args>
__global__ void __launch_bounds__(Bound) Trampoline(Args... args) {
    Kernel(ThisItem(), args...);
}

// The block scratch of a phased launch: its dynamic shared memory.
extern __shared__ float4 blockScratch[];

template <unsigned Bound, auto Phase1, auto Phase2, class... Args>
__global__ void __launch_bounds__(Bound) PhasedTrampoline(Args... args) {
    Item it = ThisItem();
    it.scratch = blockScratch;
    Phase1(it, args...);
    __syncthreads();
    Phase2(it, args...);
}

inline dim3 ToDim3(Dim3 d) { return dim3(d.x, d.y, d.z); }

// Whether a launch may go ahead with a block for a kernel compiled for Bound items. A block
// within the device's limit but above the bound is refused here with an error that says so,
// where the device would fail it as too many resources requested; a block beyond the limit
// is left to the runtime to refuse as it does.
template <unsigned Bound>
bool WithinBound(Dim3 block) {
    const unsigned long long items = 1ull * block.x * block.y * block.z;
    if (items <= Bound || items > kMaxItemsPerBlock) return true;
    SetLastError(ErrorBlockAboveBound);
    return false;
}

}  // namespace detail

template <auto Kernel, unsigned Bound, class... Args>
void Launch(Dim3 grid, BoundedBlock<Bound> block, Args... args) {
    if (!detail::WithinBound<Bound>(block)) return;
    detail::Trampoline<Bound, Kernel, Args...>
        <<<detail::ToDim3(grid), detail::ToDim3(block), 0, detail::CurrentStream()>>>(args...);
}

template <auto Kernel, class... Args>
void Launch(Dim3 grid, Dim3 block, Args... args) {
    Launch<Kernel>(grid, BoundedBlock<detail::kMaxItemsPerBlock>{block}, args...);
}

template <auto Phase1, auto Phase2, unsigned Bound, class... Args>
void LaunchPhased(Dim3 grid, BoundedBlock<Bound> block, std::size_t scratch, Args... args) {
    if (!detail::WithinBound<Bound>(block)) return;
    detail::PhasedTrampoline<Bound, Phase1, Phase2, Args...>
        <<<detail::ToDim3(grid), detail::ToDim3(block), scratch, detail::CurrentStream()>>>(args...);
}

template <auto Phase1, auto Phase2, class... Args>
void LaunchPhased(Dim3 grid, Dim3 block, std::size_t scratch, Args... args) {
    LaunchPhased<Phase1, Phase2>(grid, BoundedBlock<detail::kMaxItemsPerBlock>{block}, scratch, args...);
}

// The device runs a pair pass's steps over all pairs, one launch each: the map is not needed.
template <auto Kernel, class Block, class... Args>
void LaunchOver(PairMap, Dim3 grid, Block block, Args... args) {
    Launch<Kernel>(grid, block, args...);
}

template <auto Phase1, auto Phase2, class Block, class... Args>
void LaunchPhasedOver(PairMap, Dim3 grid, Block block, std::size_t scratch, Args... args) {
    LaunchPhased<Phase1, Phase2>(grid, block, scratch, args...);
}

}  // namespace dev
