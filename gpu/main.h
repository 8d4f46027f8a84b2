// The entry of library Vandrel as its tests see it: the argument and calibration checks, with
// the frame and the phases they run.
#pragma once

#include <string>

#include "arrayhandles.h"
#include "frame.h"
#include "phases.h"
#include "tables.h"
