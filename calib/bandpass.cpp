// Band-pass weights: a one-sided raised cosine over the positive frequencies.
#include "bandpass.h"

#include <cmath>
#include <numbers>

#include "checks.h"
#include "refusal.h"

namespace trackcal {

// Fills cross - 1 transform weights with a raised-cosine bump that is 1 at the centre and 0 from
// one half-width away. The ring variant turns a wavelength into a centre and half-width, then
// hands over to the general one. All checks come before the first write, so a refusal leaves the
// weights untouched.
void BandPass(int32_t cross, double centre, double halfwidth, double* weights, int32_t length) {
    CheckCross(cross);
    if (weights == nullptr) throw Refusal(TRACKCAL_ERROR_NULL, "weights is a null pointer");
    if (length < cross - 1)
        throw Refusal(TRACKCAL_ERROR_CAPACITY, "weights holds " + std::to_string(length) +
                                                   " values, below cross - 1 = " + std::to_string(cross - 1));
    if (!std::isfinite(centre)) throw Refusal(TRACKCAL_ERROR_BANDPASS, "the band's centre is not finite");
    if (!(halfwidth > 0) || !std::isfinite(halfwidth))
        throw Refusal(TRACKCAL_ERROR_BANDPASS, "the band's half-width must be positive and finite");
    const int n = cross - 1;
    for (int k = 0; k < n; ++k) weights[k] = 0.0;
    // Bin 0 and the bins above n / 2 stay zero: for cross 9, n is 8 and only bins 1 to 4 can be
    // set.
    for (int k = 1; k <= n / 2; ++k) {
        const double u = (k - centre) / halfwidth;
        if (std::abs(u) < 1) weights[k] = 0.5 * (1 + std::cos(std::numbers::pi * u));
    }
}

void RingBandPass(int32_t cross, double wavelength, double* weights, int32_t length) {
    CheckCross(cross);
    if (!(wavelength > 0) || !std::isfinite(wavelength))
        throw Refusal(TRACKCAL_ERROR_BANDPASS, "the ring wavelength must be positive and finite");
    const double centre = (cross - 1) / wavelength;
    // The width scales with the centre: cross 65 and wavelength 8 give centre 8 and half-width 6,
    // so bins 3 to 13 get weight.
    BandPass(cross, centre, 0.75 * centre, weights, length);
}

}  // namespace trackcal
