// The Brownian motion of a bead held by a tether under a constant force: X, Y and Z each an
// overdamped Langevin (Ornstein–Uhlenbeck) process, averaged over each camera exposure.
#pragma once

#include <cstdint>
#include <vector>

namespace synth {

// A bead of radius `radius` on a tether of contour length `tether`, pulled away from the
// surface by `force`, in a liquid of viscosity `viscosity` at `temperature`, seen by a camera
// at `framerate` whose exposure of `exposure` seconds opens at the start of each frame period.
// Each frame's position is the mean of `substeps` positions at the midpoints of equal parts of
// the exposure; the steps are exact for the process at any length, so substeps only set how
// finely the average follows the motion (a part well below the shortest relaxation time).
struct TetherParams {
    double force = 1.0;          // pN
    double tether = 1000.0;      // nm
    double radius = 500.0;       // nm (1 µm beads)
    double viscosity = 1e-3;     // Pa s (water)
    double temperature = 296.0;  // K
    double framerate = 100.0;    // frames per second
    double exposure = 0.01;      // s, in (0, 1 / framerate]
    int substeps = 32;
};

// What the parameters imply. The tether is a worm-like chain; x and y share one stiffness and
// one drag.
struct TetherMotion {
    double persistence;  // nm, of the worm-like chain (kPersistenceLength)
    double extension;    // nm, mean height of the tether's end above the surface
    double height;       // nm, of the bead's centre: extension + radius
    double kx, kz;       // pN/nm, lateral and axial stiffness
    double gammax;       // pN s/nm, drag parallel to the surface at `height`
    double gammaz;       // pN s/nm, drag perpendicular to it
    double varx, varz;   // nm^2, of the instantaneous position: kT / k
    double fcx, fcz;     // Hz, corner frequencies k / (2 pi gamma)
    double blurx, blurz; // the exposure average's variance over the instantaneous variance
};

// Persistence length of the worm-like chain, nm: double-stranded DNA in physiological salt.
constexpr double kPersistenceLength = 50.0;

// The motion's constants; std::invalid_argument for parameters out of range.
TetherMotion TetherExpected(const TetherParams& p);

// frames x 3 exposure-averaged positions in nm (x, y, z per frame): x and y about the point
// above the tether's anchor, z the height of the tether's end, about the mean extension. The
// trace starts in equilibrium and is the same for the same parameters and seed.
std::vector<double> TetherTrace(const TetherParams& p, int frames, uint64_t seed);

// The variance factor of an Ornstein–Uhlenbeck process of relaxation time tau averaged over
// a window w: 2 tau / w (1 - tau / w (1 - exp(-w / tau))).
double ExposureVarianceFactor(double tau, double w);

}  // namespace synth
