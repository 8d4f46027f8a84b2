// CUDA backend of the device layer: memory, copies on the current stream, the device query
// and errors straight from the CUDA runtime, whose codes and texts pass through unchanged,
// and the texts of the layer's own errors.
#include <cuda_runtime.h>

#include <atomic>

#include "../device.h"
#include "../errortexts.h"
#include "streams.h"

namespace dev {

namespace {

// An error the layer finds before asking the runtime (an allocation size that overflows).
thread_local Error layerError = Success;

Error From(cudaError_t e) { return static_cast<Error>(e); }

// Copies in the current stream's order, complete when they return: on a stream of the
// layer's, the stream is waited for, so that the host may reuse or read the memory at once.
Error CopyOnCurrentStream(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
    if (bytes == 0) return Success;
    const cudaStream_t stream = detail::CurrentStream();
    if (stream == nullptr) return From(cudaMemcpy(dst, src, bytes, kind));
    const cudaError_t e = cudaMemcpyAsync(dst, src, bytes, kind, stream);
    return From(e != cudaSuccess ? e : cudaStreamSynchronize(stream));
}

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
    return CopyOnCurrentStream(dst, src, bytes, cudaMemcpyHostToDevice);
}

Error CopyToHost(void* dst, const void* src, std::size_t bytes) {
    return CopyOnCurrentStream(dst, src, bytes, cudaMemcpyDeviceToHost);
}

bool NeedsStaging(std::size_t, std::size_t) { return true; }

Error StageRows(const void* host, std::size_t pitch, std::size_t width, std::size_t height,
                void* staging, const void** device) {
    if (device == nullptr) return From(cudaErrorInvalidValue);
    *device = staging;
    return detail::StageOnCurrentStream(host, pitch, width, height, staging);
}

Error MaxThreadsPerBlock(int* threads) {
    // A device's limits do not change while the process runs: asked until a query succeeds.
    static std::atomic<int> known{0};
    int value = known.load(std::memory_order_relaxed);
    if (value == 0) {
        const cudaError_t e = cudaDeviceGetAttribute(&value, cudaDevAttrMaxThreadsPerBlock, 0);
        if (e != cudaSuccess) return From(e);
        known.store(value, std::memory_order_relaxed);
    }
    *threads = value;
    return Success;
}

// The stream orders the steps: one run of the body over all pairs.
void PairPass(long long, void (*body)(void*), void* ctx) { body(ctx); }

}  // namespace dev
