// Bead check: clears the status of beads whose position left the usable range.
#pragma once

#include "device/device.h"

HOSTDEV void CheckBead(const dev::Item& it, int numofimages, int numofbeads, int numrows, int numcols,
                       int cross, const int* numofslices, unsigned char* beadstatus,
                       const float* xout, const float* yout, const float* zout);
