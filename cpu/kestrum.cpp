#include "kestrum.h"
