// Radial profile, second kernel: bin means mirrored into a row of cross - 1 elements.
#pragma once

#include "device/device.h"

HOSTDEV void CalculateRadialProfile2(const dev::Item& it, int cross, int numofimages,
                                     int numofbeads, int numcols, int numrows, const float* x,
                                     const float* y, cufftComplex* radprofileout,
                                     const unsigned char* image, const unsigned char* beadstatus,
                                     float* radinprofile);
