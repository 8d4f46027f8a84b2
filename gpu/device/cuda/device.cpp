// CUDA backend of the device layer: memory, copies, the device query and errors straight
// from the CUDA runtime, whose codes and texts pass through unchanged, and the texts of
// failed transforms.
#include <cuda_runtime.h>

#include "../device.h"
#include "../errortexts.h"

namespace dev {

namespace {

// An error the layer finds before asking the runtime (an allocation size that overflows).
thread_local Error layerError = Success;

Error From(cudaError_t e) { return static_cast<Error>(e); }

}  // namespace

Error GetLastError() {
    const Error runtime = From(cudaGetLastError());
    const Error layer = layerError;
    layerError = Success;
    return layer != Success ? layer : runtime;
}

void SetLastError(Error e) { layerError = e; }

Error PeekLastError() {
    return layerError != Success ? layerError : From(cudaPeekAtLastError());
}

const char* GetErrorString(Error e) {
    const char* own = detail::LayerErrorString(e);
    return own != nullptr ? own : cudaGetErrorString(static_cast<cudaError_t>(e));
}

Error Malloc(void** ptr, std::size_t bytes) {
    if (ptr == nullptr) return From(cudaErrorInvalidValue);
    *ptr = nullptr;
    if (bytes == 0) return Success;
    return From(cudaMalloc(ptr, bytes));
}

Error Free(void* ptr) { return ptr == nullptr ? Success : From(cudaFree(ptr)); }

Error CopyToDevice(void* dst, const void* src, std::size_t bytes) {
    if (bytes == 0) return Success;
    return From(cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice));
}

Error CopyToHost(void* dst, const void* src, std::size_t bytes) {
    if (bytes == 0) return Success;
    return From(cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost));
}

bool NeedsStaging(std::size_t, std::size_t) { return true; }

Error StageRows(const void* host, std::size_t pitch, std::size_t width, std::size_t height,
                void* staging, const void** device) {
    if (device == nullptr) return From(cudaErrorInvalidValue);
    *device = staging;
    return From(cudaMemcpy2D(staging, width, host, pitch, width, height, cudaMemcpyHostToDevice));
}

Error MaxThreadsPerBlock(int* threads) {
    cudaDeviceProp properties;
    const cudaError_t e = cudaGetDeviceProperties(&properties, 0);
    if (e == cudaSuccess) *threads = properties.maxThreadsPerBlock;
    return From(e);
}

}  // namespace dev
