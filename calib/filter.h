// The trackers' radial band-pass filter applied to one calibration slice's radial profile.
#pragma once

#include <complex>
#include <vector>

namespace trackcal {

// Mirrors the profile (cross / 2 samples, radius r at element r) about element R - 1
// (R = cross / 2) into L = cross - 1 points, the last of them 0 for an odd cross; forward
// DFT; bin k times bandpass[k]; inverse DFT (FFTW double, unnormalised); divides by
// `divisor`. Returns the conjugates of the left half read from the centre outwards, radii
// forgetradius .. R - 1: element j is conj(a[R - 1 - forgetradius - j]) / divisor.
std::vector<std::complex<double>> FilterProfile(const std::vector<double>& profile, int cross,
                                                int forgetradius, const double* bandpass, double divisor);

}  // namespace trackcal
