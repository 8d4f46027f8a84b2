// Cosine band-pass: per-bead real weights on every frequency bin of the radial spectra.
#pragma once

#include "device/device.h"

HOSTDEV void CosBandPass(const dev::Item& it, int cross, int numofimages, int numofbeads,
                         cufftComplex* radinprofile, const float* cosband,
                         const int* CosBandLength);
