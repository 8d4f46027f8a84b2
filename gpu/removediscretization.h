// Removal of the sampling-grid error: rounding, spectrum phase shift, whole-sample fix.
#pragma once

#include "device/device.h"

HOSTDEV void OriginalFit(const dev::Item& it, int numofimages, int numofbeads, const float* delta,
                         float* fit);
HOSTDEV void FitFix(const dev::Item& it, int numofimages, int numofbeads, float* out,
                    const float* fit);
HOSTDEV void PhaseTrick(const dev::Item& it, int cross, int numofimages, int numofbeads,
                        const float* delta, const float* fit, cufftComplex* AvgProfileOut);
