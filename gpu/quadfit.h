// Least-squares parabola through n points by the normal equations and their adjugate.
#pragma once

#include "device/device.h"

// The largest point count a caller passes; scratch is sized for it.
constexpr int kQuadFitMaxPoints = 5;
// data holds size (x, y) pairs; the coefficients of x^2, x and 1 are added to a[0..2].
HOSTDEV void QuadFit(int size, const float* data, float* a);
