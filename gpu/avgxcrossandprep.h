// X-arm profile of every (image, bead) pair: averaged, levelled, windowed.
#pragma once

#include <cstddef>

#include "device/device.h"

HOSTDEV void AvgXCrossAndPrep(const dev::Item& it, const int* x, const int* y, int cross,
                              int crossthickness, int numofimages, int numofbeads, int numrow,
                              int numcol, const unsigned char* image, cufftComplex* AvgXProfile,
                              const unsigned char* beadstatus, float* xout);

// Shared by both arm kernels: profile element k is the mean of the crossthickness pixels at
// origin + k * along + t * across; the profile is then levelled by its edge mean and
// windowed with (1 - cos(k * twopi / (cross - 1))) / 2.
HOSTDEV void AverageArmAndPrep(const unsigned char* origin, std::ptrdiff_t along,
                               std::ptrdiff_t across, int cross, int crossthickness,
                               double twopi, cufftComplex* P);
