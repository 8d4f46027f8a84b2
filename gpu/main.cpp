#include "vandrel.h"
