// Raised-cosine low-pass and complex square of every spectrum bin.
#pragma once

#include "device/device.h"

HOSTDEV void SquareVector(const dev::Item& it, int cross, int numofimages, int numofbeads,
                          cufftComplex* a);
