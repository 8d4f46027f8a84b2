// Band-pass filter of a radial profile through FFTW's complex transforms.
#include "filter.h"

#include <fftw3.h>

#include <memory>

#include "refusal.h"

namespace trackcal {
namespace {

struct FreeBuffer {
    void operator()(fftw_complex* p) const { fftw_free(p); }
};
struct DestroyPlan {
    void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};

// In-place DFT of the complex doubles in the given direction, unnormalised. The plan is
// estimated, not measured, so that it leaves the buffer alone.
void Transform(std::vector<std::complex<double>>& a, int direction) {
    const int n = static_cast<int>(a.size());
    std::unique_ptr<fftw_complex, FreeBuffer> buf(fftw_alloc_complex(static_cast<size_t>(n)));
    if (!buf) throw Refusal(TRACKCAL_ERROR_INTERNAL, "out of memory for a transform buffer");
    std::unique_ptr<fftw_plan_s, DestroyPlan> plan(
        fftw_plan_dft_1d(n, buf.get(), buf.get(), direction, FFTW_ESTIMATE));
    if (!plan) throw Refusal(TRACKCAL_ERROR_INTERNAL, "FFTW could not plan a transform of length " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
        buf.get()[i][0] = a[static_cast<size_t>(i)].real();
        buf.get()[i][1] = a[static_cast<size_t>(i)].imag();
    }
    fftw_execute(plan.get());
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)] = {buf.get()[i][0], buf.get()[i][1]};
}

}  // namespace

std::vector<std::complex<double>> FilterProfile(const std::vector<double>& profile, int cross,
                                                int forgetradius, const double* bandpass, double divisor) {
    const int r = cross / 2;
    std::vector<std::complex<double>> a(static_cast<size_t>(cross - 1), 0.0);
    for (int s = 0; s < r; ++s)
        a[static_cast<size_t>(r - 1 + s)] = a[static_cast<size_t>(r - 1 - s)] = profile[static_cast<size_t>(s)];
    Transform(a, FFTW_FORWARD);
    for (size_t k = 0; k < a.size(); ++k) a[k] *= bandpass[k];
    Transform(a, FFTW_BACKWARD);
    std::vector<std::complex<double>> out(static_cast<size_t>(r - forgetradius));
    for (size_t j = 0; j < out.size(); ++j) {
        const std::complex<double> v = a[static_cast<size_t>(r - 1 - forgetradius) - j];
        out[j] = {v.real() / divisor, -(v.imag() / divisor)};
    }
    return out;
}

}  // namespace trackcal
