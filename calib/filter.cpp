// Band-pass filter of a radial profile through FFTW's complex transforms.
#include "filter.h"

#include <string>

#include "refusal.h"

namespace trackcal {

// Filters a mirrored profile in the frequency domain, with one buffer serving as input and output
// of both transforms. The constructor allocates that buffer before planning, since each plan is
// bound to its address; the buffer is never replaced, and the plans, declared after it, are
// destroyed first. Apply sends its vector through Transform once in each direction and weights the
// bins in between. Apply is const yet overwrites the shared buffer, so one filter must not serve
// two threads at once.
void ProfileFilter::FreeBuffer::operator()(fftw_complex* p) const { fftw_free(p); }
void ProfileFilter::DestroyPlan::operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }

// The plans are estimated, not measured, so that planning leaves the buffer alone.
ProfileFilter::ProfileFilter(int cross)
    : n_(cross - 1), r_(cross / 2), buf_(fftw_alloc_complex(static_cast<size_t>(n_))) {
    if (!buf_) throw Refusal(TRACKCAL_ERROR_INTERNAL, "out of memory for a transform buffer");
    forward_.reset(fftw_plan_dft_1d(n_, buf_.get(), buf_.get(), FFTW_FORWARD, FFTW_ESTIMATE));
    backward_.reset(fftw_plan_dft_1d(n_, buf_.get(), buf_.get(), FFTW_BACKWARD, FFTW_ESTIMATE));
    if (!forward_ || !backward_)
        throw Refusal(TRACKCAL_ERROR_INTERNAL, "FFTW could not plan a transform of length " + std::to_string(n_));
}

void ProfileFilter::Transform(std::vector<std::complex<double>>& a, fftw_plan plan) const {
    fftw_complex* b = buf_.get();
    for (int i = 0; i < n_; ++i) {
        b[i][0] = a[static_cast<size_t>(i)].real();
        b[i][1] = a[static_cast<size_t>(i)].imag();
    }
    fftw_execute(plan);
    for (int i = 0; i < n_; ++i) a[static_cast<size_t>(i)] = {b[i][0], b[i][1]};
}

std::vector<std::complex<double>> ProfileFilter::Apply(const std::vector<double>& profile, int forgetradius,
                                                       const double* bandpass, double divisor) const {
    const int r = r_;
    std::vector<std::complex<double>> a(static_cast<size_t>(n_), 0.0);
    // Element r - 1 is the centre. For cross = 8, r is 4 and n_ is 7: samples 0 to 3 go to
    // elements 3 to 6 and, mirrored, to 3 down to 0.
    for (int s = 0; s < r; ++s)
        a[static_cast<size_t>(r - 1 + s)] = a[static_cast<size_t>(r - 1 - s)] = profile[static_cast<size_t>(s)];
    Transform(a, forward_.get());
    for (size_t k = 0; k < a.size(); ++k) a[k] *= bandpass[k];
    Transform(a, backward_.get());
    // forgetradius must not exceed r, or the cast turns a negative count into a huge size.
    std::vector<std::complex<double>> out(static_cast<size_t>(r - forgetradius));
    for (size_t j = 0; j < out.size(); ++j) {
        const std::complex<double> v = a[static_cast<size_t>(r - 1 - forgetradius) - j];
        out[j] = {v.real() / divisor, -(v.imag() / divisor)};
    }
    return out;
}

}  // namespace trackcal
