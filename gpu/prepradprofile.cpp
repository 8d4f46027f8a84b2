#include "prepradprofile.h"
