// The device layer: the one interface through which the call frame and the kernels reach a
// data-parallel platform. The CPU backend (device/cpu) runs blocks on worker threads; a CUDA
// backend implements the same functions over the CUDA runtime and cuFFT.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__CUDACC__)
#include <cufft.h>
#define HOSTDEV __host__ __device__
#else
#define HOSTDEV
// Complex single-precision element of every complex device buffer: real part first.
struct cufftComplex {
    float x;
    float y;
};
#endif

namespace dev {

struct Dim3 {
    unsigned x = 1, y = 1, z = 1;
};

// The work-item context a kernel receives instead of built-in indices.
struct Item {
    Dim3 blockIdx, threadIdx, blockDim, gridDim;
};

HOSTDEV inline unsigned GlobalX(const Item& it) { return it.blockIdx.x * it.blockDim.x + it.threadIdx.x; }
HOSTDEV inline unsigned GlobalY(const Item& it) { return it.blockIdx.y * it.blockDim.y + it.threadIdx.y; }
HOSTDEV inline unsigned GlobalZ(const Item& it) { return it.blockIdx.z * it.blockDim.z + it.threadIdx.z; }
// Work items of the whole launch along x: the stride of grid-stride loops.
HOSTDEV inline unsigned TotalX(const Item& it) { return it.blockDim.x * it.gridDim.x; }

// Error codes and texts are those of the CUDA runtime for the errors the layers share.
enum Error : int {
    Success = 0,
    ErrorInvalidValue = 1,
    ErrorMemoryAllocation = 2,
    ErrorInvalidConfiguration = 9,
    ErrorInvalidDeviceFunction = 98,
};

// The last error of the calling host thread; the query resets it to Success.
Error GetLastError();
const char* GetErrorString(Error e);
// Records e as the calling thread's last error (used by the backend and the launch check).
void SetLastError(Error e);

Error Malloc(void** ptr, std::size_t bytes);
Error Free(void* ptr);
Error CopyToDevice(void* dst, const void* src, std::size_t bytes);
Error CopyToHost(void* dst, const void* src, std::size_t bytes);

// Typed allocation of count elements; an overflowing size is an allocation failure.
template <class T>
Error Alloc(T** ptr, std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) {
        *ptr = nullptr;
        SetLastError(ErrorMemoryAllocation);
        return ErrorMemoryAllocation;
    }
    void* p = nullptr;
    Error e = Malloc(&p, count * sizeof(T));
    *ptr = static_cast<T*>(p);
    return e;
}

int MaxThreadsPerBlock();

// Kernels are launched only once registered under their name (done when the library loads).
void RegisterKernel(const void* kernel, const char* name);
void UnregisterKernel(const void* kernel);
const char* KernelName(const void* kernel);

// Checks a launch shape the way the CUDA runtime does: no extent 0, at most
// MaxThreadsPerBlock() items per block, block extents at most 1024, 1024, 64 and grid
// extents at most 2^31 - 1, 65535, 65535. A refused shape becomes the last error.
bool CheckLaunch(const void* kernel, Dim3 grid, Dim3 block);

// Batched one-dimensional complex-to-complex transforms of length n and batch b over
// contiguous sequences, unnormalised: forward e^(-2 pi i kn/n), inverse e^(+2 pi i kn/n).
struct FftPlan;
enum FftDirection : int { FftForward = -1, FftInverse = 1 };
FftPlan* FftPlanC2C(int n, int batch);
void FftExecC2C(FftPlan* plan, const cufftComplex* in, cufftComplex* out, FftDirection dir);
void FftDestroy(FftPlan* plan);

}  // namespace dev

// Each backend's launch.h defines Launch<Kernel>(grid, block, args...),
// LaunchPhased<Phase1, Phase2>(grid, block, args...) and AtomicAdd(float*, float).
#if defined(__CUDACC__)
#include "cuda/launch.h"
#else
#include "cpu/launch.h"
#endif
