// The sizes, launch shapes and device buffers of one call, and the set-up and teardown that
// allocate and free those buffers. Host code on every backend.
#pragma once

#include <string>
#include <vector>

#include "arrayhandles.h"
#include "device/device.h"

// The per-call sizes and launch shapes (ni, rows, cols, nb, N, P, T of the frame).
struct Frame {
    int ni = 0, rows = 0, cols = 0, nb = 0, N = 0, thickness = 0, P = 0, T = 0;
    int pixelbytes = 1;  // 1 for 8-bit images, 2 for 16-bit
    dev::Dim3 pairGrid, pairBlock, radGrid, radBlock;
};

// The device buffers of one call, freed when it goes out of scope, on every path.
struct Buffers {
    Buffers() = default;
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    ~Buffers();

    const void* image = nullptr;      // where the kernels read the pixels, 8- or 16-bit
    unsigned char* frames = nullptr;  // the device copy of the pixels, where the backend needs one
    unsigned char* beadstatus = nullptr;
    int *x = nullptr, *y = nullptr;
    float *xout = nullptr, *yout = nullptr;
    dev::Complex *AvgXProfile = nullptr, *AvgYProfile = nullptr;
    dev::Complex *XSpectrum = nullptr, *YSpectrum = nullptr;
    float *xfit = nullptr, *yfit = nullptr, *xdelta = nullptr, *ydelta = nullptr;
    // The arm windows and the low-pass weights, by sample and bin: cross elements each.
    double *XWindow = nullptr, *YWindow = nullptr;
    float* LowPass = nullptr;
    float* cosband = nullptr;
    dev::Complex* radprofileout = nullptr;
    float* radinprofile = nullptr;  // scratch of the two radial-profile kernels
    float* zout = nullptr;
    int *forgetradius = nullptr, *AmpCol = nullptr, *CorkCol = nullptr, *RealRow = nullptr,
        *RealCol = nullptr;
    // Where each bead's weights and tables start in the packed buffers.
    long long *CosBandStart = nullptr, *RealStart = nullptr, *AmpStart = nullptr,
              *CorkStart = nullptr;
    dev::Complex* corkscrews = nullptr;
    float *Real = nullptr, *amplitudes = nullptr;
    // Quadrant interpolation's, where a session measures by it: the radial bins of every pair,
    // the mirrored profiles (X rows, then Y rows, 2 x the bins each) that the transforms turn
    // into self-convolutions in place, and the spectrum weights.
    float* quadrantbins = nullptr;
    dev::Complex* quadrantprofiles = nullptr;
    float* quadrantweights = nullptr;
};

// ceil(a / b) as (a - 1) / b + 1 in unsigned 32-bit arithmetic.
unsigned CeilDiv(unsigned a, unsigned b);
// Grid of an element launch over n items with T items per block: n / T + 1 blocks.
dev::Dim3 ElementGrid(int n, int T);
dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock);
dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock);

// The sizes and launch shapes of ni images of rows x cols with nb beads (the arguments
// checked), with the threads per block T already known.
Frame MakeFrame(int T, int32_t imagesperblock, int32_t beadsperblock, int32_t radimagesperblock,
                int32_t radbeadsperblock, int ni, int rows, int cols, int nb, int32_t cross,
                int32_t crossthickness);
// Allocates every buffer of the lateral and radial phases but the image and the packed
// tables, and uploads the arm windows and low-pass weights; false when an allocation or a
// copy failed (the error is the thread's last error).
bool Allocate(const Frame& f, Buffers& d);
// Copies the rough positions and statuses in; false when a copy failed.
bool CopyIn(const Frame& f, Buffers& d, const int32_t* x, const int32_t* y,
            const std::vector<unsigned char>& status);
// Where the kernels read the frame's images, rows `pitch` bytes apart in host memory: in place
// where the backend can and the pixels lie on their own alignment, otherwise copied into
// d.frames, which is allocated on first need with room for `capacity` images.
bool StageImages(const Frame& f, Buffers& d, const void* pixels, std::size_t pitch, int capacity);
// The call frame's set-up: the caller's images staged, Allocate and CopyIn.
bool SetUp(const Frame& f, Buffers& d, Image** image, const int32_t* x, const int32_t* y,
           const std::vector<unsigned char>& status);
// Frees every buffer of the call, in order, and forgets them.
void TearDown(Buffers& d);

// One step of a set-up: an allocation of count elements, or a copy to the device, that
// succeeded (a failure is the thread's last error).
template <class T>
bool Allocated(T** buffer, std::size_t count) {
    return dev::Alloc(buffer, count) == dev::Success;
}
inline bool Copied(void* device, const void* host, std::size_t bytes) {
    return dev::CopyToDevice(device, host, bytes) == dev::Success;
}

// Why an element count of a batch of `pairs` (image, bead) pairs overflows the kernels'
// 32-bit indices, naming the pairs as `what`, or "". The counts are the pairs' sequences of
// cross (and so cross - 1) elements and the cross x cross pixels of their radial windows.
std::string ElementLimitProblem(long long pairs, int cross, const std::string& what);

// Element 0 of the block of a handle with ndims size fields.
template <class T>
unsigned char* Elements(T** handle, int ndims) {
    return reinterpret_cast<unsigned char*>(*handle) + ah_offset(ndims, 0, 1);
}
