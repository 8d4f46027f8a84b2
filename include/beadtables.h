/* One bead's calibration tables for library Vandrel as plain arrays with their shapes: the
 * one view of a bead's tables that sessions take, that the export's calibration records are
 * read as, and that tables are checked as. */
#ifndef BEADTABLES_H
#define BEADTABLES_H

#include "arrayhandles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row-major arrays: Real and amplitudes floats, corkscrews interleaved single-precision
 * complex (re, im), cosband the band-pass weights. Amplitudes that are all 0 over the five
 * slices around a bead's nearest one take its Z from the parabola of its distances to their
 * Real rows instead of from the phases, as in library Kestrum. */
typedef struct VandrelBeadTables {
    int32_t forgetradius;
    const float* Real;
    int32_t RealRow, RealCol;
    const float* amplitudes;
    int32_t AmpRow, AmpCol;
    const float* corkscrews;
    int32_t CorkRow, CorkCol;
    const float* cosband;
    int32_t CosBandLength;
} VandrelBeadTables;

#ifdef __cplusplus
}
#endif

#endif
