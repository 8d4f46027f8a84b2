// The entry of library Vandrel as its tests see it: the frame's shapes and geometry checks,
// the table checks and the tracking plan.
#pragma once

#include <string>

#include "arrayhandles.h"
#include "frame.h"
#include "plan.h"
#include "tables.h"
