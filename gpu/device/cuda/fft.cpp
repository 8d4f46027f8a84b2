// Batched complex transforms of the CUDA backend over cuFFT, on the calling thread's current
// stream. Every result of the library is checked: a failure becomes the thread's last error
// with its own code, as the library's errors never reach the runtime's.
#include <cufft.h>

#include <new>

#include "../device.h"
#include "streams.h"

static_assert(sizeof(dev::Complex) == sizeof(cufftComplex) &&
                  alignof(dev::Complex) == alignof(cufftComplex),
              "dev::Complex has the layout of cufftComplex");
static_assert(dev::kTransformErrors + CUFFT_EXEC_FAILED == dev::ErrorTransformExecution,
              "a failed execution has the layer's code of a failed transform");

namespace dev {

struct FftPlan {
    cufftHandle handle;
};

namespace {

// The layer's error for a result: memory that ran out is out of memory, as everywhere else;
// every other failure keeps the library's code.
Error FromResult(cufftResult r) {
    if (r == CUFFT_SUCCESS) return Success;
    if (r == CUFFT_ALLOC_FAILED) return ErrorMemoryAllocation;
    return static_cast<Error>(kTransformErrors + static_cast<int>(r));
}

// Records a failed result as the thread's last error; true when the call succeeded.
bool Succeeded(cufftResult r) {
    const Error e = FromResult(r);
    if (e != Success) SetLastError(e);
    return e == Success;
}

}  // namespace

FftPlan* FftPlanC2C(int n, int batch) {
    if (n <= 0 || batch <= 0) return nullptr;
    cufftHandle handle;
    if (!Succeeded(cufftPlan1d(&handle, n, CUFFT_C2C, batch))) return nullptr;
    FftPlan* plan = new (std::nothrow) FftPlan{handle};
    if (plan == nullptr) {
        cufftDestroy(handle);
        SetLastError(ErrorMemoryAllocation);
    }
    return plan;
}

void FftExecC2C(FftPlan* plan, const Complex* in, Complex* out, FftDirection dir) {
    if (plan == nullptr) return;
    // cuFFT takes the input as non-const; an out-of-place complex transform leaves it as it
    // is, which the lateral phase relies on when it phase-shifts the spectra again.
    auto* src = reinterpret_cast<cufftComplex*>(const_cast<Complex*>(in));
    if (!Succeeded(cufftSetStream(plan->handle, detail::CurrentStream()))) return;
    Succeeded(cufftExecC2C(plan->handle, src, reinterpret_cast<cufftComplex*>(out),
                           dir == FftForward ? CUFFT_FORWARD : CUFFT_INVERSE));
}

void FftDestroy(FftPlan* plan) {
    if (plan == nullptr) return;
    const cufftResult r = cufftDestroy(plan->handle);
    delete plan;
    // Plans go on every path out of a call: a failure here is reported only where no earlier
    // one is, which stays the call's error.
    if (PeekLastError() == Success) Succeeded(r);
}

}  // namespace dev
