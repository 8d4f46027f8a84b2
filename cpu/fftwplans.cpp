// FFTW plan creation and destruction serialised by one lock.
#include "fftwplans.h"

#include <mutex>

namespace kestrum {
namespace {
std::mutex planner;
}

fftw_plan PlanRealToComplex(int n, double* in, fftw_complex* out) {
    std::lock_guard lock(planner);
    return fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
}

fftw_plan PlanComplexToReal(int n, fftw_complex* in, double* out) {
    std::lock_guard lock(planner);
    return fftw_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
}

fftw_plan PlanComplex(int n, fftw_complex* in, fftw_complex* out, int sign) {
    std::lock_guard lock(planner);
    return fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE);
}

void DestroyPlan(fftw_plan plan) {
    std::lock_guard lock(planner);
    fftw_destroy_plan(plan);
}

}  // namespace kestrum
