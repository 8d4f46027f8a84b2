// Least-squares parabola y = a0 x^2 + a1 x + a2 through up to kQuadFitMaxPoints points,
// solved with the adjugate of the normal matrix; the scratch lives on the work item's stack.
// The powers of x are formed in single precision, so callers pass x near 0: whole numbers
// above 64 already lose bits in x^4, and the fit with them.
#pragma once

#include "device/launch.h"

// The largest point count a caller passes; scratch is sized for it.
constexpr int kQuadFitMaxPoints = 5;

// data holds size (x, y) pairs; the coefficients of x^2, x and 1 are added to a[0..2].
HOSTDEV inline void QuadFit(int size, const float* data, float* a) {
    // The scratch holds kQuadFitMaxPoints columns: a larger fit is refused, a is untouched.
    if (size > kQuadFitMaxPoints) return;
    double transpose[3][kQuadFitMaxPoints];
    double stuff[3][kQuadFitMaxPoints];
    double sumx1 = 0.0, sumx2 = 0.0, sumx3 = 0.0, sumx4 = 0.0;
    for (int j = 0; j < size; ++j) {
        const float x = data[2 * j];
        // Products in single precision, sums in double.
        sumx4 += double(x * x * x * x);
        sumx3 += double(x * x * x);
        sumx2 += double(x * x);
        sumx1 += double(x);
        transpose[0][j] = double(x * x);
        transpose[1][j] = double(x);
        transpose[2][j] = 1.0;
    }
    const double n = size, S1 = sumx1, S2 = sumx2, S3 = sumx3, S4 = sumx4;
    const double det =
        S4 * S2 * n + S3 * S1 * S2 + S2 * S3 * S1 - S2 * S2 * S2 - S1 * S1 * S4 - n * S3 * S3;
    const double inverse[3][3] = {
        {n * S2 - S1 * S1, -(n * S3 - S1 * S2), S1 * S3 - S2 * S2},
        {-(n * S3 - S2 * S1), n * S4 - S2 * S2, -(S1 * S4 - S3 * S2)},
        {S1 * S3 - S2 * S2, -(S1 * S4 - S2 * S3), S2 * S4 - S3 * S3},
    };
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < size; ++j)
            stuff[r][j] = inverse[r][0] * transpose[0][j] + inverse[r][1] * transpose[1][j] +
                          inverse[r][2] * transpose[2][j];
    // Each step is rounded back to single precision, as a is a float array.
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < size; ++j)
            a[r] = float(double(a[r]) + stuff[r][j] * double(data[2 * j + 1]));
        a[r] = float(double(a[r]) / det);
    }
}
