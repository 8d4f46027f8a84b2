// Kestrum's FFTW transforms, kept per thread and per length: each thread plans a length on its
// first call for it and reuses the plans and their buffers until the thread ends.
#pragma once

#include <fftw3.h>

namespace kestrum {

// Real transforms of n points on their own buffers: forward real (n doubles) -> spectrum
// (n / 2 + 1 complex), backward spectrum -> real, both measured (FFTW_MEASURE); the backward
// transform overwrites the spectrum.
struct RealTransforms {
    double* real;
    fftw_complex* spectrum;
    fftw_plan forward, backward;
};

// Complex transforms of n points on their own buffers: forward a -> b (FFTW_FORWARD), backward
// b -> a (FFTW_BACKWARD), both estimated (FFTW_ESTIMATE).
struct ComplexTransforms {
    fftw_complex* a;
    fftw_complex* b;
    fftw_plan forward, backward;
};

// The calling thread's transforms of n points, planned on its first request for n. Null when
// the buffers or a plan cannot be obtained; nothing is kept then, so a later request tries
// again. Only the calling thread may execute them or use their buffers.
const RealTransforms* ThreadRealTransforms(int n);
const ComplexTransforms* ThreadComplexTransforms(int n);

}  // namespace kestrum
