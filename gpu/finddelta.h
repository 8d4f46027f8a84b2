// Sub-sample peak position of every rotated self-convolution.
#pragma once

#include "device/device.h"

HOSTDEV void FindDelta(const dev::Item& it, int cross, int numofimages, int numofbeads,
                       const cufftComplex* AvgXProfile, float* xdelta, float* xout,
                       const unsigned char* beadstatus);
