// FFTW plan creation and destruction behind one process-wide lock: FFTW's planner may be used
// by one thread at a time, while distinct plans execute concurrently without it.
#pragma once

#include <fftw3.h>

namespace kestrum {

// Real-to-complex and complex-to-real plans of length n, measured (FFTW_MEASURE), which
// overwrites both buffers.
fftw_plan PlanRealToComplex(int n, double* in, fftw_complex* out);
fftw_plan PlanComplexToReal(int n, fftw_complex* in, double* out);

// Complex plan of length n with sign FFTW_FORWARD or FFTW_BACKWARD, estimated (FFTW_ESTIMATE).
fftw_plan PlanComplex(int n, fftw_complex* in, fftw_complex* out, int sign);

void DestroyPlan(fftw_plan plan);

}  // namespace kestrum
