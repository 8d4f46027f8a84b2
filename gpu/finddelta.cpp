#include "finddelta.h"
