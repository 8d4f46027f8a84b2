#include "removediscretization.h"
