#include "fitprepandphase.h"
