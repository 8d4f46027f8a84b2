// A second model of a bead image: a large weakly absorbing phase sphere seen in bright field
// through an objective of low numerical aperture, the field scattered by the sphere propagated
// to the focal plane and cut off by the pupil.
#pragma once

#include <complex>
#include <vector>

namespace synth {

// Lengths are in pixels; at 250 nm per pixel the defaults are a 4 um bead in water lit at
// 600 nm through an objective of NA 0.4. The sphere delays and absorbs light in proportion to
// its thickness (thin-object approximation): transmission
//   t(rho) = exp((i phase - absorption) * sqrt(1 - rho^2 / radius^2))   inside the sphere, 1 outside.
// The scattered part t - 1 is carried to the focal plane, `z` below the sphere, by the angular
// spectrum, and only spatial frequencies q < aperture / wavelength pass the pupil (the last
// tenth with a raised-cosine edge, so that the field's tails fall off quickly). With the
// unscattered light the intensity relative to the background is |1 + s(r, z)|^2. The image is a
// disc, bright or dark depending on the side of focus, with a few broad, weak rings; its blur
// grows with |z| by about aperture / sqrt(1 - aperture^2) px per px of height. With the defaults
// and |z| <= 40 it stays within radius 32 and grey levels between about 20 and 210.
struct SphereParams {
    double radius = 8.0;      // of the sphere
    double wavelength = 1.8;  // of the light in the medium
    double aperture = 0.3;    // sine of the largest angle the objective takes in the medium (NA / n)
    double phase = 1.0;       // phase delay through the sphere's centre, rad
    double absorption = 0.3;  // amplitude attenuation exponent through the sphere's centre
};

// Throws std::invalid_argument for parameters out of range: radius in (0, 1000], wavelength in
// [0.1, 1000], aperture in (0, 0.95], a finite phase, absorption not negative.
void CheckSphere(const SphereParams& p);

// The scattered field s(r, z) of one sphere at height z, tabulated out to radius `reach` and
// interpolated linearly in between; zero beyond reach and beyond the sphere's blur (where the
// field has fallen below about 1e-3 of its peak). Heights beyond +-10000 px are refused.
class SphereField {
public:
    SphereField(const SphereParams& p, double z, double reach);
    std::complex<double> At(double r) const;

private:
    std::vector<std::complex<double>> table_;
};

// |1 + s(r, z)|^2 of one sphere, the intensity relative to the background.
double SphereFactor(const SphereParams& p, double r, double z);

}  // namespace synth
