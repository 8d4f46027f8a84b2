#include "avgxcrossandprep.h"
