// The trackers' radial band-pass filter applied to calibration slices' radial profiles.
#pragma once

#include <fftw3.h>

#include <complex>
#include <memory>
#include <vector>

namespace trackcal {

// The filter of the profiles of one cross, with its transform buffer and plans, made once for
// a build. Planning uses FFTW's planner: make a filter only where builds are serialised.
class ProfileFilter {
public:
    explicit ProfileFilter(int cross);

    // Mirrors the profile (cross / 2 samples, radius r at element r) about element R - 1
    // (R = cross / 2) into L = cross - 1 points, the last of them 0 for an odd cross; forward
    // DFT; bin k times bandpass[k]; inverse DFT (FFTW double, unnormalised); divides by
    // `divisor`. Returns the conjugates of the left half read from the centre outwards, radii
    // forgetradius .. R - 1: element j is conj(a[R - 1 - forgetradius - j]) / divisor.
    std::vector<std::complex<double>> Apply(const std::vector<double>& profile, int forgetradius,
                                            const double* bandpass, double divisor) const;

private:
    struct FreeBuffer {
        void operator()(fftw_complex* p) const;
    };
    struct DestroyPlan {
        void operator()(fftw_plan_s* p) const;
    };
    // In-place transform of a's L points by plan, through the buffer.
    void Transform(std::vector<std::complex<double>>& a, fftw_plan plan) const;

    int n_, r_;
    std::unique_ptr<fftw_complex, FreeBuffer> buf_;
    std::unique_ptr<fftw_plan_s, DestroyPlan> forward_, backward_;
};

}  // namespace trackcal
