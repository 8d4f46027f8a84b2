// The texts of the errors that the device layer defines beside the CUDA runtime's, the same
// on both backends. A block above its kernel's bound reads as the runtime's invalid
// configuration, with the reason. The CUDA backend's transform library (cuFFT) reports
// result codes without texts; error kTransformErrors + r stands for its result r, and the
// text names the result, so that a host can look it up.
#pragma once

#include "device.h"

namespace dev::detail {

// The text of an error of the layer's own, or null for one of the runtime's.
inline const char* LayerErrorString(Error e) {
    if (e == ErrorBlockAboveBound)
        return "invalid configuration argument: the block holds more work items than its "
               "kernel's launch bound";
    if (e < kTransformErrors) return nullptr;
    switch (e - kTransformErrors) {
        case 1: return "transform plan is invalid (CUFFT_INVALID_PLAN)";
        case 2: return "transform could not allocate (CUFFT_ALLOC_FAILED)";
        case 3: return "transform type is invalid (CUFFT_INVALID_TYPE)";
        case 4: return "transform argument is invalid (CUFFT_INVALID_VALUE)";
        case 5: return "transform library internal error (CUFFT_INTERNAL_ERROR)";
        case 6: return "transform execution failed (CUFFT_EXEC_FAILED)";
        case 7: return "transform library could not be set up (CUFFT_SETUP_FAILED)";
        case 8: return "transform size is invalid (CUFFT_INVALID_SIZE)";
        case 9: return "transform data is not aligned (CUFFT_UNALIGNED_DATA)";
        case 11: return "transform device is invalid (CUFFT_INVALID_DEVICE)";
        case 13: return "transform has no work area (CUFFT_NO_WORKSPACE)";
        case 14: return "transform is not implemented (CUFFT_NOT_IMPLEMENTED)";
        case 16: return "transform is not supported (CUFFT_NOT_SUPPORTED)";
        case 17: return "transform library misses a dependency (CUFFT_MISSING_DEPENDENCY)";
        case 18: return "transform kernel compilation failed (CUFFT_NVRTC_FAILURE)";
        case 19: return "transform kernel linking failed (CUFFT_NVJITLINK_FAILURE)";
        case 20: return "transform communication library failed (CUFFT_NVSHMEM_FAILURE)";
    }
    return "transform failed with an unrecognized result";
}

}  // namespace dev::detail
