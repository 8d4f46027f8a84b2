// The X-arm kernel and the averaging, levelling and windowing that both arm kernels share.
#pragma once

#include <cmath>
#include <cstddef>

#include "device/launch.h"

// Each arm's window has its own value of 2 pi, which sets the window's last digits.
constexpr double kXArmTwoPi = 6.28318, kYArmTwoPi = 6.2831853;

// Element k of an arm's window before the halving: 1 - cos(k * twopi / (cross - 1)). The
// phases compute it once per call for every k.
inline double ArmWindow(int k, int cross, double twopi) {
    return 1.0 - std::cos(k * twopi / (cross - 1));
}

// Shared by both arm kernels: profile element k is the mean of the crossthickness pixels at
// origin + k * along + t * across; the profile is then levelled by its edge mean and
// windowed with window[k] / 2.
template <class Pixel>
HOSTDEV inline void AverageArmAndPrep(const Pixel* origin, std::ptrdiff_t along,
                                      std::ptrdiff_t across, int cross, int crossthickness,
                                      const double* window, dev::Complex* P) {
    for (int k = 0; k < cross; ++k) {
        P[k] = {0.0f, 0.0f};
        for (int t = 0; t < crossthickness; ++t) P[k].x += float(origin[k * along + t * across]);
        P[k].x = P[k].x / float(crossthickness);
    }
    // Edge level: the outer cross/4 elements at each end, divided by cross/2.
    double level = 0.0;
    for (int i = 0; i < cross / 4; ++i) level += double(P[i].x + P[cross - 1 - i].x);
    level = level / double(cross / 2);
    for (int k = 0; k < cross; ++k) P[k].x = float(((P[k].x - level) * window[k]) / 2.0);
}

// Pixel is the image's element type: 8-bit or 16-bit unsigned. The rough position of image i
// and bead b is element i * roughstride + b of x and y: roughstride 0 gives every image its
// bead's one position, numofbeads one position per pair.
template <class Pixel>
HOSTDEV inline void AvgXCrossAndPrep(const dev::Item& it, const int* x, const int* y,
                                     int roughstride, int cross, int crossthickness, int numofimages, int numofbeads,
                                     int numrow, int numcol, const Pixel* image,
                                     dev::Complex* AvgXProfile, const unsigned char* beadstatus,
                                     float* xout, const double* window) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID;
    dev::Complex* P = AvgXProfile + i * cross;
    if (!beadstatus[BeadID]) {
        for (int k = 0; k < cross; ++k) P[k] = {0.0f, 0.0f};
        return;
    }
    // Starts are formed in double and truncated toward zero: -0.5 becomes 0.
    const long long r = ImageID * roughstride + BeadID;
    const int ColStart = int(x[r] - 0.5 * cross);
    const int YSliceStart = int(y[r] - 0.5 * crossthickness);
    const Pixel* origin =
        image + ImageID * numrow * numcol + std::ptrdiff_t(YSliceStart) * numcol + ColStart;
    AverageArmAndPrep(origin, 1, numcol, cross, crossthickness, window, P);
    xout[i] = 0.0f;
}
