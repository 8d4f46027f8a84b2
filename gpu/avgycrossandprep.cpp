#include "avgycrossandprep.h"
