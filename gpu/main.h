// The call frame of library Vandrel as its tests see it: launch shapes, the two stage
// functions and the argument and calibration checks of the entry.
#pragma once

#include <string>
#include <vector>

#include "arrayhandles.h"
#include "device/device.h"

// The per-call sizes and launch shapes (ni, rows, cols, nb, N, P, T of the frame).
struct Frame {
    int ni = 0, rows = 0, cols = 0, nb = 0, N = 0, thickness = 0, P = 0, T = 0;
    dev::Dim3 pairGrid, pairBlock, radGrid, radBlock;
};

// The device buffers of one call.
struct Buffers {
    unsigned char* image = nullptr;
    unsigned char* beadstatus = nullptr;
    int *x = nullptr, *y = nullptr;
    float *xout = nullptr, *yout = nullptr;
    cufftComplex *AvgXProfile = nullptr, *AvgYProfile = nullptr;
    cufftComplex *XSpectrum = nullptr, *YSpectrum = nullptr;
    float *xfit = nullptr, *yfit = nullptr, *xdelta = nullptr, *ydelta = nullptr;
    float* cosband = nullptr;
    cufftComplex* radprofileout = nullptr;
    float* zout = nullptr;
    int *forgetradius = nullptr, *AmpRow = nullptr, *AmpCol = nullptr, *CorkRow = nullptr,
        *CorkCol = nullptr, *RealRow = nullptr, *RealCol = nullptr, *CosBandLength = nullptr;
    cufftComplex* corkscrews = nullptr;
    float *Real = nullptr, *amplitudes = nullptr;
};

// ceil(a / b) as (a - 1) / b + 1 in unsigned 32-bit arithmetic.
unsigned CeilDiv(unsigned a, unsigned b);
// Grid of an element launch over n items with T items per block: n / T + 1 blocks.
dev::Dim3 ElementGrid(int n, int T);
dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock);
dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock);

// One refinement pass of one axis: phase shift of the spectrum by the fractional part of the
// last peak, inverse transform, rotation, a new peak measurement and the whole-sample fix.
void RefineLateral(int T, dev::Dim3 grid, dev::Dim3 block, int cross, int numofimages,
                   int numofbeads, dev::FftPlan* plan, cufftComplex* profile,
                   cufftComplex* spectrum, float* fit, float* delta, float* out,
                   unsigned char* beadstatus);

// Band-pass of every mirrored radial row: forward transform of length cross - 1, the bead's
// weights per bin, inverse transform; rows end up holding cross - 1 times the filtered row.
void BandPassRadial(int T, int cross, int numofimages, int numofbeads,
                    cufftComplex* radprofileout, const float* cosband, const int* CosBandLength);

// The sizes and launch shapes of a call (the arguments are those of the entry, checked).
Frame MakeFrame(int32_t threadsperblock, int32_t imagesperblock, int32_t beadsperblock,
                int32_t radimagesperblock, int32_t radbeadsperblock, Array1dInt** x,
                int32_t cross, int32_t crossthickness, Image** image);
// Allocates the set-up buffers and copies images, rough positions and statuses in.
void SetUp(const Frame& f, Buffers& d, Image** image, Array1dInt** x, Array1dInt** y,
           const std::vector<unsigned char>& status);
// X and Y of every pair, copied into the caller's xout and yout.
void LateralPhase(const Frame& f, Buffers& d, Array2d** xout, Array2d** yout);
// Frees every buffer of the call.
void TearDown(Buffers& d);

// Why a bead's calibration record cannot be used with this cross, or "" when it can.
std::string CalibrationProblem(const CalibrationRecord& record, int cross);

// Whether both arm strips of a bead at rough (x, y) lie inside a rows x cols image.
bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols);
