// Quadrant interpolation, second kernel: the peak of each mirrored profile's
// self-convolution gives how far the profile's centre of symmetry lies from the sampling
// centre; the centre of every pair moves by that much in X and in Y.
#pragma once

#include "device/launch.h"
#include "quadrantbins.h"

namespace quadrant {

// A shift d of the bead along an axis moves the mean over a half disc by d times the mean
// of cos over the half, 2 / pi: the centre moves by pi / 2 times the profile's shift. The
// factor follows from the geometry; at convergence the shift is 0 whatever it is.
constexpr float kGain = 1.5707963f;

// Element m of a row of length L, m taken modulo L, for -L <= m < L: Symmetry reads no
// further than a quarter of the row and two elements from -1.
HOSTDEV inline float At(const dev::Complex* row, long long L, long long m) {
    return row[m < 0 ? m + L : m].x;
}

// The profile's centre of symmetry, in samples from the sampling centre. A profile
// symmetric about sample position c (0 midway between the halves) has a self-convolution
// whose peak lies at 2c - 1, modulo the length: the largest element within a quarter of the
// length of -1 and the parabola through it and its two neighbours, whose vertex follows a
// small shift of the peak more closely than a least-squares fit over a wider window.
// 0 where the row has no peak there (a flat row, an untracked bead).
HOSTDEV inline float Symmetry(const dev::Complex* row, long long L) {
    const long long W = L / 4 > 1 ? L / 4 : 1;
    long long best = -W;
    for (long long t = -W; t <= W; ++t)
        if (At(row, L, best - 1) < At(row, L, t - 1)) best = t;
    const double lo = At(row, L, best - 2), mid = At(row, L, best - 1), hi = At(row, L, best);
    const double curvature = lo - 2.0 * mid + hi;
    if (!(curvature < 0.0)) return 0.0f;
    double vertex = (lo - hi) / (2.0 * curvature);
    vertex = vertex < -1.0 ? -1.0 : (vertex > 1.0 ? 1.0 : vertex);
    return float((double(best) + vertex) / 2.0);
}

}  // namespace quadrant

// Pair launch over numofimages x numofbeads pairs. correlations holds the self-convolutions
// of the rows that QuadrantProfiles wrote, each of length L, pair i's X row 2i and Y row
// 2i + 1; the centres of the tracked beads move by their shifts, X before Y. Centres that are
// not numbers stay as they are.
HOSTDEV inline void QuadrantShift(const dev::Item& it, int numofimages, int numofbeads, int L,
                                  const dev::Complex* correlations,
                                  const unsigned char* beadstatus, float* xout, float* yout) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads || !beadstatus[BeadID]) return;
    const long long i = ImageID * numofbeads + BeadID;
    const dev::Complex* rows = correlations + 2 * i * L;
    xout[i] = xout[i] + quadrant::kGain * quadrant::kRadialStep * quadrant::Symmetry(rows, L);
    yout[i] = yout[i] + quadrant::kGain * quadrant::kRadialStep * quadrant::Symmetry(rows + L, L);
}
