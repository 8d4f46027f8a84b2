// Tables on a finer z grid than the stack's: rows between slices interpolated from the
// filtered profiles of the slices around them.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace trackcal {

// Rows of a table refined `factor` times along z: `slices` rows of `radii` entries in,
// (slices - 1) * factor + 1 rows out, row s * factor + k at slice s + k / factor, the slices'
// rows copied unchanged. At every radius the magnitude and the phase, unwrapped along z, are
// each interpolated by a Catmull-Rom cubic through the four nearest slices, the missing
// neighbour beyond either end extrapolated linearly; a magnitude the cubic takes below 0 is
// 0. Each step's turn is the one of |turn| <= pi at the innermost radius of strong magnitude,
// and at every other radius the one nearest the turn of the nearest strong radius inside it:
// the outer rings of a coarse stack turn by more than pi between slices.
std::vector<std::complex<double>> RefineRows(const std::vector<std::complex<double>>& rows, int32_t slices,
                                             int32_t radii, int32_t factor);

}  // namespace trackcal
