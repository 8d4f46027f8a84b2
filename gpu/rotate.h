// Rotation of every sequence left by half its length.
#pragma once

#include "device/device.h"

// Exchanges the two values a and b point to.
HOSTDEV void swaping(cufftComplex* a, cufftComplex* b);
// Rotates [first, last) in place so that middle becomes the first element.
HOSTDEV void rotation(cufftComplex* first, cufftComplex* middle, cufftComplex* last);
HOSTDEV void Rotate(const dev::Item& it, int numofimages, int numofbeads, int cross,
                    cufftComplex* AvgProfile);
