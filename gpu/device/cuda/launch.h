// Launches on the CUDA backend: each kernel runs on the device through a __global__
// trampoline that builds the work-item context from the built-in indices. A two-phase kernel
// gets __syncthreads() between its phases and its block scratch in dynamic shared memory.
// Launches go to the default stream; the runtime checks them and keeps a refusal as the
// thread's last error.
#pragma once

#if !defined(__CUDACC__)
#error "in a CUDA build, kernels and the units that launch them are compiled by nvcc"
#endif

#include "../device.h"

namespace dev {

namespace detail {

__device__ inline Item ThisItem() {
    Item it;
    it.blockIdx = {blockIdx.x, blockIdx.y, blockIdx.z};
    it.threadIdx = {threadIdx.x, threadIdx.y, threadIdx.z};
    it.blockDim = {blockDim.x, blockDim.y, blockDim.z};
    it.gridDim = {gridDim.x, gridDim.y, gridDim.z};
    return it;
}

// Every block of up to 1024 items must launch, whatever a kernel's register use: the bound
// makes the compiler keep each kernel within the registers that 1024 items may share.
constexpr int kMaxItemsPerBlock = 1024;

template <auto Kernel, class... Args>
__global__ void __launch_bounds__(kMaxItemsPerBlock) Trampoline(Args... args) {
    Kernel(ThisItem(), args...);
}

// The block scratch of a phased launch: its dynamic shared memory.
extern __shared__ float4 blockScratch[];

template <auto Phase1, auto Phase2, class... Args>
__global__ void __launch_bounds__(kMaxItemsPerBlock) PhasedTrampoline(Args... args) {
    Item it = ThisItem();
    it.scratch = blockScratch;
    Phase1(it, args...);
    __syncthreads();
    Phase2(it, args...);
}

inline dim3 ToDim3(Dim3 d) { return dim3(d.x, d.y, d.z); }

}  // namespace detail

template <auto Kernel, class... Args>
void Launch(Dim3 grid, Dim3 block, Args... args) {
    detail::Trampoline<Kernel, Args...><<<detail::ToDim3(grid), detail::ToDim3(block)>>>(args...);
}

template <auto Phase1, auto Phase2, class... Args>
void LaunchPhased(Dim3 grid, Dim3 block, std::size_t scratch, Args... args) {
    detail::PhasedTrampoline<Phase1, Phase2, Args...>
        <<<detail::ToDim3(grid), detail::ToDim3(block), scratch>>>(args...);
}

}  // namespace dev
