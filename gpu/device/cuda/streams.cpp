// Streams of the CUDA backend. A stream of the layer's does not wait for other streams' work
// (the default stream's included), and owns two pinned host buffers through which frames
// reach the device: the host packs one part of the rows into a buffer while the device copies
// the part before from the other, and a buffer is refilled only once its copy has finished.
#include "streams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dev {

namespace {

// Bytes of each pinned buffer: parts large enough that a copy runs at the link's speed,
// small enough that a session pins little of the host's memory.
constexpr std::size_t kStagingBytes = std::size_t(8) << 20;

}  // namespace

struct Stream {
    cudaStream_t handle = nullptr;
    void* pinned[2] = {nullptr, nullptr};
    cudaEvent_t copied[2] = {nullptr, nullptr};  // recorded after each buffer's latest copy
};

namespace {

thread_local Stream* current = nullptr;

Error From(cudaError_t e) { return static_cast<Error>(e); }

// Rows [first, first + n) packed into buffer and copied to their place in staging.
cudaError_t CopyPart(Stream& s, int b, const unsigned char* host, std::size_t pitch,
                     std::size_t width, std::size_t first, std::size_t n, unsigned char* staging) {
    // The buffer's previous copy must have finished before the host refills it.
    cudaError_t e = cudaEventSynchronize(s.copied[b]);
    if (e != cudaSuccess) return e;
    auto* buffer = static_cast<unsigned char*>(s.pinned[b]);
    if (pitch == width)
        std::memcpy(buffer, host + first * pitch, n * width);
    else
        for (std::size_t r = 0; r < n; ++r) std::memcpy(buffer + r * width, host + (first + r) * pitch, width);
    e = cudaMemcpyAsync(staging + first * width, buffer, n * width, cudaMemcpyHostToDevice, s.handle);
    return e == cudaSuccess ? cudaEventRecord(s.copied[b], s.handle) : e;
}

}  // namespace

Stream* StreamCreate() {
    Stream* s = new (std::nothrow) Stream;
    if (s == nullptr) {
        SetLastError(ErrorMemoryAllocation);
        return nullptr;
    }
    cudaError_t e = cudaStreamCreateWithFlags(&s->handle, cudaStreamNonBlocking);
    for (int b = 0; b < 2 && e == cudaSuccess; ++b) e = cudaHostAlloc(&s->pinned[b], kStagingBytes, cudaHostAllocDefault);
    for (int b = 0; b < 2 && e == cudaSuccess; ++b) e = cudaEventCreateWithFlags(&s->copied[b], cudaEventDisableTiming);
    if (e != cudaSuccess) {
        StreamDestroy(s);
        SetLastError(From(e));
        return nullptr;
    }
    return s;
}

void StreamDestroy(Stream* s) {
    if (s == nullptr) return;
    if (s->handle != nullptr) cudaStreamSynchronize(s->handle);
    for (int b = 0; b < 2; ++b) {
        if (s->copied[b] != nullptr) cudaEventDestroy(s->copied[b]);
        if (s->pinned[b] != nullptr) cudaFreeHost(s->pinned[b]);
    }
    if (s->handle != nullptr) cudaStreamDestroy(s->handle);
    delete s;
}

Stream* SetCurrentStream(Stream* stream) {
    Stream* previous = current;
    current = stream;
    return previous;
}

namespace detail {

cudaStream_t CurrentStream() { return current == nullptr ? nullptr : current->handle; }

Error StageOnCurrentStream(const void* host, std::size_t pitch, std::size_t width,
                           std::size_t height, void* staging) {
    Stream* s = current;
    if (s == nullptr)
        return From(cudaMemcpy2D(staging, width, host, pitch, width, height, cudaMemcpyHostToDevice));
    // A row wider than a buffer is copied from where it lies.
    if (width > kStagingBytes)
        return From(cudaMemcpy2DAsync(staging, width, host, pitch, width, height, cudaMemcpyHostToDevice,
                                      s->handle));
    const std::size_t rows = kStagingBytes / width;
    const auto* src = static_cast<const unsigned char*>(host);
    auto* dst = static_cast<unsigned char*>(staging);
    int b = 0;
    for (std::size_t first = 0; first < height; first += rows, b = 1 - b) {
        const cudaError_t e = CopyPart(*s, b, src, pitch, width, first, std::min(rows, height - first), dst);
        if (e != cudaSuccess) return From(e);
    }
    return Success;
}

}  // namespace detail

}  // namespace dev
