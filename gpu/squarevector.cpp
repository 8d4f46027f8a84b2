#include "squarevector.h"
