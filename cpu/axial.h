// Axial lookup: band-pass filtering of the mirrored radial profile, the nearest calibration
// row, amplitude-weighted phase differences against five rows, and Z from their parabola fit;
// where the five rows' amplitudes are all 0, Z from the parabola of the distances to them.
#pragma once

#include "kestrum.h"

namespace kestrum {

struct Complex {
    double re, im;
};

// Mirrors the n / 2 radial samples about radius 0 into n - 1 points (for an odd n the last
// point is 0), transforms, weights bin j by bandpass[j] and transforms back. For the radii
// f ... n / 2 - 1 writes the real part / n to realout and the conjugate / n to complexout.
// False, with nothing written, when the transforms cannot be obtained.
bool FilterRadialProfile(int n, int f, const double* profile, double* realout, Complex* complexout,
                         Array1dComplex** bandpass);

// Squared distance of values to one row of Real over Real's columns.
double RealRowDistance(const double* values, Array2d** Real, int row);

// Row of Real with the least squared distance to values over Real's columns; the lower
// row wins a tie.
int NearestRealRow(const double* values, Array2d** Real);

// Centre of the five-row phase window nearest to `index` that lies inside `rows` >= 5 rows.
int PhaseWindowCentre(int index, int rows);

// phases[k]: mean phase of z against corkscrews row centre - 2 + k over the n / 2 - f radii,
// weighted by |z| times the same row of amplitudes.
void RowPhaseDifferences(int n, int f, int centre, double* phases, Array2d** amplitudes,
                         const Complex* z, Array2dComplex** corkscrews);

// Whether the amplitudes of the five rows around centre are 0 over the n / 2 - f radii: the
// phases then carry no weight, and Z comes from the distances instead.
bool WindowUnweighted(int n, int f, int centre, Array2d** amplitudes);

// Z = centre + the row offset at phase difference 0 of the parabola of row offset
// (k - 2) over phases[k].
double ZFromPhases(int centre, const double* phases);

// Z = centre + the vertex of the least-squares parabola of the distances of values to the
// five rows of Real around centre over row offset; not a number when it opens downward or its
// vertex lies beyond half a row outside the window's rows, where it would be extrapolated.
double ZFromDistances(int centre, const double* values, Array2d** Real);

}  // namespace kestrum
