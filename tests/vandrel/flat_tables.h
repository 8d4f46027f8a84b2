// Calibration tables of a plain shape for tests where what matters is where results land and
// that calls survive, not Z: `slices` rows of cross / 2 - 2 columns (none: Z is not a
// number), unit weights, and Real rows of k % period (all 0 for period 0).
#pragma once

#include <cstddef>

#include "calibtables.h"

inline synth::VandrelTables FlatTables(int cross, int slices, int period) {
    synth::VandrelTables t;
    t.forgetradius = 2;
    t.AmpRow = t.CorkRow = t.RealRow = slices;
    t.AmpCol = t.CorkCol = t.RealCol = cross / 2 - t.forgetradius;
    const std::size_t n = static_cast<std::size_t>(t.RealRow) * t.RealCol;
    t.cosband.assign(cross - 1, 1.0f);
    t.amplitudes.assign(n, 1.0f);
    t.corkscrews.assign(2 * n, 1.0f);
    for (std::size_t k = 0; k < n; ++k) t.Real.push_back(period == 0 ? 0.0f : float(k % period));
    return t;
}
