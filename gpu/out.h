// Conversion of accumulated peak positions to image coordinates.
#pragma once

#include "device/device.h"

HOSTDEV void Out(const dev::Item& it, int numofimages, int numofbeads, int cross, const int* x,
                 float* xout, const unsigned char* beadstatus);
