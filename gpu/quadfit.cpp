#include "quadfit.h"
