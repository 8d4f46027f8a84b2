// Phase-based Z lookup against each bead's calibration tables.
#pragma once

#include "device/device.h"

HOSTDEV void FitPrepandPhase(const dev::Item& it, int cross, const int* forgetradius,
                             int numofimages, int numofbeads, const int* RealRow,
                             const int* RealCol, const int* AmpRow, const int* AmpCol,
                             const int* CorkRow, const int* CorkCol,
                             const cufftComplex* radinprofile, const float* Real,
                             const float* amplitudes, const cufftComplex* corkscrews,
                             float* zout, const unsigned char* beadstatus);
