// Lateral tracking of one bead: the two arm profiles of the measurement cross, their levelling
// and window, and the self-convolution peak of each arm fitted to a fraction of a sample.
#pragma once

#include "kestrum.h"

namespace kestrum {

struct FitPoint {
    double t;  // abscissa
    double v;  // ordinate
};

// The parabola a * t^2 + b * t + c.
struct Parabola {
    double a, b, c;
};

struct ArmPeaks {
    double px, py;  // peak abscissae of the X and Y arm self-convolutions
};

// True when the cross fits the image: n >= 5 (five fit points), w >= 1, and both arms and
// the n x n radial square around the rough position (x, y) lie inside the image.
bool CrossInsideImage(int x, int y, int n, int w, Array2d** image);

// Averages the X arm (w rows around y, n columns from trunc(x - n / 2)) and the Y arm
// (n rows from trunc(y - n / 2), w columns around x) into n samples each.
void ArmProfiles(int x, int y, int n, int w, Array2d** image, double* xprofile, double* yprofile);

// Subtracts the mean of the outer quarters from each profile and applies a Hann window.
void WindowArmProfiles(int n, double* xprofile, double* yprofile);

// Self-convolves each windowed profile through the FFT, rotates it by n / 2, and fits its
// peak: X = (px - n / 2) / 2 + x, likewise Y. The profiles are overwritten with the rotated
// self-convolutions divided by n. X or Y is NaN when its peak cannot be fitted; both are NaN,
// and the profiles left as they were, when the transforms cannot be obtained.
void LocateArmPeaks(int n, int x, int y, double* xprofile, double* yprofile, double& X, double& Y);

// The refined X and Y of the bead at rough (x, y): ArmProfiles, WindowArmProfiles and
// LocateArmPeaks on work arrays of its own. False when the cross does not fit the image, a
// peak cannot be fitted or the transforms cannot be obtained; X and Y are then not to be used.
bool LocateBead(int x, int y, int n, int w, Array2d** image, double& X, double& Y);

// Vertex of the least-squares parabola through the five samples around each peak index;
// NaN for a peak closer than two samples to either end of its n samples.
ArmPeaks FitArmPeaks(int n, const double* xprofile, const double* yprofile, int ix, int iy);

// Least-squares parabola through n >= 3 points by the normal equations and the adjugate of
// their matrix; a singular matrix gives non-finite coefficients.
Parabola FitParabola(int n, const FitPoint* points);

}  // namespace kestrum
