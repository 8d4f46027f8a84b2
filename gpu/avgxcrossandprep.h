// X-arm profile of every (image, bead) pair: averaged, levelled, windowed.
#pragma once

#include "device/device.h"

HOSTDEV void AvgXCrossAndPrep(const dev::Item& it, const int* x, const int* y, int cross,
                              int crossthickness, int numofimages, int numofbeads, int numrow,
                              int numcol, const unsigned char* image, cufftComplex* AvgXProfile,
                              const unsigned char* beadstatus, float* xout);
