#include "calculateradialprofile1.h"
