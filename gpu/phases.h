// The lateral, axial and status phases and the two stage functions: the kernel launches and
// transforms of a measurement on buffers that are already set up. Compiled as CUDA in a CUDA
// build, where the kernels' trampolines are instantiated here.
#pragma once

#include "device/device.h"
#include "frame.h"

// Each phase copies its results out only when none of its steps failed, and tells whether
// they did not; a failure is the thread's last error.
// X and Y of every pair, copied to xout and yout (P floats each, any alignment).
bool LateralPhase(const Frame& f, Buffers& d, void* xout, void* yout);
// Z of every pair on the packed calibration tables, copied to zout (P floats).
bool AxialPhase(const Frame& f, Buffers& d, void* zout);
// The bead check over every image, and the statuses copied to beadstatus (nb bytes).
bool StatusPhase(const Frame& f, Buffers& d, void* beadstatus);

// One refinement pass of one axis: phase shift of the spectrum by the fractional part of the
// last peak, inverse transform, rotation, a new peak measurement and the whole-sample fix.
void RefineLateral(int T, dev::Dim3 grid, dev::Dim3 block, int cross, int numofimages,
                   int numofbeads, dev::FftPlan* plan, dev::Complex* profile,
                   dev::Complex* spectrum, float* fit, float* delta, float* out,
                   unsigned char* beadstatus);

// Band-pass of every mirrored radial row: forward transform of length cross - 1, the bead's
// weights per bin, inverse transform; rows end up holding cross - 1 times the filtered row.
void BandPassRadial(int T, int cross, int numofimages, int numofbeads,
                    dev::Complex* radprofileout, const float* cosband,
                    const long long* CosBandStart);
