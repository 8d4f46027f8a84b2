// The Kestrum measurement of one bead: X and Y, the radial profile around them, and Z from
// the bead's calibration tables.
#pragma once

#include "kestrum.h"

namespace kestrum {

// Writes index, X, Y and Z, in this order and only after all of them are known. Inputs that
// do not fit (the cross or radial square outside the image, forgetradius outside
// 0 ... cross / 2 - 1, Real without rows, tables or bandpass too small for it, cross below 5,
// crossthickness below 1), beads whose peaks cannot be fitted, and FFT buffers or plans that
// cannot be obtained give index -1 and NaN for X, Y and Z. Z is NaN when Real has fewer than
// five rows.
void Kestrum(XYZTrackInData in, XYZTrackOutData out);

// The result of a bead that cannot be measured.
void WriteUnmeasuredTrack(XYZTrackOutData out);

}  // namespace kestrum
