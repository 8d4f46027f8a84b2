// The lateral, axial and status phases and the two stage functions: the kernel launches and
// transforms of a measurement on buffers that are already set up. Compiled as CUDA in a CUDA
// build, where the kernels' trampolines are instantiated here.
#pragma once

#include "device/device.h"
#include "frame.h"

// Uploads the arm windows and the low-pass weights; false when a copy failed.
bool UploadLateralTables(int N, Buffers& d);

// Each phase copies its results out only when none of its steps failed, and tells whether
// they did not; a failure is the thread's last error.
// The transforms of a frame's shape: length cross for the lateral phase, cross - 1 for the
// radial band-pass, batch P each. Null members (a plan that could not be made) are the
// thread's last error.
struct FramePlans {
    dev::FftPlanPtr lateral, radial;
};
FramePlans MakePlans(const Frame& f);

// X and Y of every pair, copied to xout and yout (P floats each, any alignment).
bool LateralPhase(const Frame& f, Buffers& d, dev::FftPlan* plan, void* xout, void* yout);

// Allocates quadrant interpolation's buffers for f.P pairs and uploads the weights; false
// when an allocation or a copy failed.
bool AllocateQuadrant(const Frame& f, Buffers& d);
// The transforms of quadrant interpolation: the profile length, batch 2 P, in place.
dev::FftPlanPtr MakeQuadrantPlan(const Frame& f);
// X and Y of every pair by quadrant interpolation from the cross-arm result, a fixed number
// of passes, copied to xout and yout as LateralPhase does; the device's xout and yout hold
// them for the axial and status phases.
bool QuadrantLateralPhase(const Frame& f, Buffers& d, dev::FftPlan* lateral,
                          dev::FftPlan* quadrant, void* xout, void* yout);
// Z of every pair on the packed calibration tables, copied to zout (P floats).
bool AxialPhase(const Frame& f, Buffers& d, dev::FftPlan* plan, void* zout);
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
void BandPassRadial(int T, int cross, int numofimages, int numofbeads, dev::FftPlan* plan,
                    dev::Complex* radprofileout, const float* cosband,
                    const long long* CosBandStart);
