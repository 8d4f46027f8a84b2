// Radial profile, first kernel: linear split binning of the window pixels into ring bins.
#pragma once

#include "device/device.h"

// Phase 1 clears the pair's row of radinprofile; phase 2, after a barrier over the block,
// accumulates one window line into it with atomic additions.
HOSTDEV void CalculateRadialProfile1Clear(const dev::Item& it, int cross, int numofimages,
                                          int numofbeads, int numcols, int numrows,
                                          const float* x, const float* y,
                                          cufftComplex* radprofileout, const unsigned char* image,
                                          const unsigned char* beadstatus, float* radinprofile);
HOSTDEV void CalculateRadialProfile1Accumulate(const dev::Item& it, int cross, int numofimages,
                                               int numofbeads, int numcols, int numrows,
                                               const float* x, const float* y,
                                               cufftComplex* radprofileout,
                                               const unsigned char* image,
                                               const unsigned char* beadstatus,
                                               float* radinprofile);
