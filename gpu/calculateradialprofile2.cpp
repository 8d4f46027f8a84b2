#include "calculateradialprofile2.h"
