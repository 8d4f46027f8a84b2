// The builder's recipe: every slice averaged, measured by Kestrum's Calibration export and
// its radial profile filtered into one row of the tables.
#pragma once

#include <complex>
#include <vector>

#include "checks.h"

namespace trackcal {

// Row s of corkscrews holds the filtered profile of slice s; Real and amplitudes are its
// real parts and magnitudes, formed where the tables are written out.
struct Tables {
    std::vector<std::complex<double>> corkscrews;  // slices x radii
    std::vector<double> xcentre, ycentre;          // measured centre of every slice
};

// The tables of a checked stack and bead. Builds run one at a time (see trackcal.h).
// Refusal TRACKCAL_ERROR_UNMEASURABLE names the first slice whose bead cannot be measured.
Tables BuildTables(const StackView& stack, const BeadSettings& bead);

// The same with every slice's profile taken around the given centre (xgiven[s], ygiven[s])
// by Kestrum's RadialProfile; the centres are checked (finite, within cross / 2 - 1 of the
// rough position) before any frame is read, and returned as the tables' centres.
Tables BuildTablesAt(const StackView& stack, const BeadSettings& bead, const double* xgiven,
                     const double* ygiven);

}  // namespace trackcal
