// The entry of library Vandrel as its tests see it: the argument and calibration checks, with
// the frame and the phases they run.
#pragma once

#include <string>

#include "arrayhandles.h"
#include "frame.h"
#include "phases.h"

// Why a bead's calibration record cannot be used with this cross, or "" when it can.
std::string CalibrationProblem(const CalibrationRecord& record, int cross);

// Whether both arm strips of a bead at rough (x, y) lie inside a rows x cols image.
bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols);
