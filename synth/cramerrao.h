// The Cramér–Rao bound of a bead's position: the smallest standard deviation of X, Y and Z
// that any unbiased estimator can reach on images of the bead model under shot noise.
#pragma once

#include "beadmodel.h"

namespace synth {

// Standard deviations of X and Y in pixels and of Z in the model's height units (pixels).
struct PositionBound {
    double x = 0, y = 0, z = 0;
};

// The bound for `bead` seen in a rows x cols image of the model with p.photons photons per
// background pixel: the square roots of the diagonal of the inverse Fisher information of
// the expected photon counts mu_i (p.photons / p.background times the noiseless grey levels),
// F_jk = sum_i (d mu_i / d theta_j)(d mu_i / d theta_k) / mu_i over (x, y, z). Derivatives are
// central differences of the pixel-integrated image with step `step`; pixels with mu_i = 0
// carry no information. Throws std::invalid_argument without shot noise (photons <= 0) or a
// step that is not positive, std::runtime_error when the information is singular (a bead
// that leaves the image as it is when it moves, such as one without rings or core).
PositionBound CramerRaoBound(const BeadParams& p, int rows, int cols, const Bead& bead,
                             double step = 1e-3);

}  // namespace synth
