// Batched complex transforms of the CUDA backend over cuFFT, on the default stream.
#include <cufft.h>

#include <new>

#include "../device.h"

static_assert(sizeof(dev::Complex) == sizeof(cufftComplex) &&
                  alignof(dev::Complex) == alignof(cufftComplex),
              "dev::Complex has the layout of cufftComplex");

namespace dev {

struct FftPlan {
    cufftHandle handle;
};

FftPlan* FftPlanC2C(int n, int batch) {
    if (n <= 0 || batch <= 0) return nullptr;
    cufftHandle handle;
    FftPlan* plan = nullptr;
    if (cufftPlan1d(&handle, n, CUFFT_C2C, batch) == CUFFT_SUCCESS) {
        plan = new (std::nothrow) FftPlan{handle};
        if (plan == nullptr) cufftDestroy(handle);
    }
    if (plan == nullptr) SetLastError(ErrorMemoryAllocation);
    return plan;
}

void FftExecC2C(FftPlan* plan, const Complex* in, Complex* out, FftDirection dir) {
    if (plan == nullptr) return;
    // cuFFT takes the input as non-const; an out-of-place complex transform leaves it as it
    // is, which the lateral phase relies on when it phase-shifts the spectra again.
    auto* src = reinterpret_cast<cufftComplex*>(const_cast<Complex*>(in));
    cufftExecC2C(plan->handle, src, reinterpret_cast<cufftComplex*>(out),
                 dir == FftForward ? CUFFT_FORWARD : CUFFT_INVERSE);
}

void FftDestroy(FftPlan* plan) {
    if (plan == nullptr) return;
    cufftDestroy(plan->handle);
    delete plan;
}

}  // namespace dev
