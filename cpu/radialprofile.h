// Radial profile of a bead: mean pixel value by whole-pixel radius around a fractional centre,
// with each pixel split linearly between the two radii that enclose its distance.
#pragma once

#include "kestrum.h"

namespace kestrum {

// Bins the n x n square around (X, Y) into n / 2 radii, written to out; a radius that
// receives no weight gives 0. Pixels of the square outside the image count nothing.
void BinRadialProfile(int n, double X, double Y, double* out, Array2d** image);

// The radial profile around (x, y) copied into elements 0 ... cross / 2 - 1 of profile.
void RadialProfile(int cross, float x, float y, Array1d** profile, Array2d** image);

// NaN into elements 0 ... cross / 2 - 1 of profile: the profile of an unmeasurable bead.
void WriteNanProfile(int cross, Array1d** profile);

}  // namespace kestrum
