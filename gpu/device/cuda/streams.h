// The CUDA backend's streams as its own units see them: the calling thread's current stream,
// and the copy of frames into device memory on it.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>

#include "../device.h"

namespace dev::detail {

// The calling thread's current stream: 0, the default stream, unless a StreamScope names one.
cudaStream_t CurrentStream();

// height rows of width bytes, pitch bytes apart from host on, packed into device memory at
// staging, in the current stream's order: on a stream of the layer's through its pinned
// buffers, on the default stream straight from the host.
Error StageOnCurrentStream(const void* host, std::size_t pitch, std::size_t width,
                           std::size_t height, void* staging);

}  // namespace dev::detail
