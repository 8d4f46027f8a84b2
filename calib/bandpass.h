// The raised-cosine band-pass weights of a mirrored radial profile's transform.
#pragma once

#include <cstdint>

namespace trackcal {

// Checks the arguments (Refusal otherwise) and writes the cross - 1 weights that
// TrackcalBandPass describes.
void BandPass(int32_t cross, double centre, double halfwidth, double* weights, int32_t length);

// The band of rings of spacing `wavelength`, as TrackcalRingBandPass describes.
void RingBandPass(int32_t cross, double wavelength, double* weights, int32_t length);

}  // namespace trackcal
