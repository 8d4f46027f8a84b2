#include "checkbead.h"
