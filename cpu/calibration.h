// Calibration measurement of one bead: refined X and Y and the radial profile around them.
#pragma once

#include "kestrum.h"

namespace kestrum {

// Writes X and Y through xout and yout and cross / 2 radial samples into profile. A cross
// that does not fit the image, a bead whose peaks cannot be fitted, or FFT buffers or plans
// that cannot be obtained give NaN for X, Y and every profile sample.
void Calibration(int x, int y, int cross, int crossthickness, Array2d** image, double* xout,
                 double* yout, Array1d** profile);

// The result of a bead that cannot be measured.
void WriteUnmeasuredCalibration(int cross, double* xout, double* yout, Array1d** profile);

}  // namespace kestrum
