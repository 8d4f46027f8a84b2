// Quadrant interpolation, second kernel: from a pair's bins, the mirrored profiles left |
// right for X and top | bottom for Y, each levelled by the mean of the disc and weighted per
// radius so that a radius counts in proportion to the pixels both its halves hold.
#pragma once

#include <cmath>

#include "device/launch.h"
#include "quadrantbins.h"

namespace quadrant {

// Weight, weighted sum and weighted distance from the bin's radius of two quadrants of bin k.
struct Half {
    float w, s, e;
};
HOSTDEV inline Half Quadrants(const float* bins, int k, int q1, int q2) {
    const float* a = bins + kBinValues * k + 3 * q1;
    const float* b = bins + kBinValues * k + 3 * q2;
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// Mean of the whole ring of bin k, or 0 for an empty bin (when *found is cleared).
HOSTDEV inline float RingMean(const float* bins, int k, bool* found) {
    const Half a = Quadrants(bins, k, 0, 1), b = Quadrants(bins, k, 2, 3);
    const float w = a.w + b.w;
    *found = w > 0.0f;
    return *found ? (a.s + b.s) / w : 0.0f;
}

// The profile's slope at bin k from the ring means beside it, 0 where one is missing.
HOSTDEV inline float Slope(const float* bins, int radii, int k) {
    const int lo = k > 0 ? k - 1 : k, hi = k + 1 < radii ? k + 1 : k;
    bool a = false, b = false;
    const float m0 = RingMean(bins, lo, &a), m1 = RingMean(bins, hi, &b);
    return a && b && hi > lo ? (m1 - m0) / (float(hi - lo) * kRadialStep) : 0.0f;
}

// Writes bin k of two halves as elements k below and above the middle of a row of 2 x radii.
// Each half's mean is moved along the slope from the mean distance of its pixels to the bin's
// radius, since the two halves' pixels lie at different distances. Both get the same weight,
// which goes to 0 with either half's, so that the row stays symmetric where the image is and
// changes continuously as pixels enter and leave a bin.
HOSTDEV inline void Mirror(dev::Complex* row, int radii, int k, Half a, Half b, float slope,
                           float mean) {
    float va = 0.0f, vb = 0.0f;
    if (a.w > 0.0f && b.w > 0.0f) {
        const float s = sqrtf(2.0f * a.w * b.w / (a.w + b.w));
        va = s * ((a.s - slope * a.e) / a.w - mean);
        vb = s * ((b.s - slope * b.e) / b.w - mean);
    }
    row[radii - 1 - k] = {va, 0.0f};
    row[radii + k] = {vb, 0.0f};
}

}  // namespace quadrant

// Pair launch: (image, bead) pair i = image x numofbeads + bead of numofimages x numofbeads.
// profiles holds two rows of 2 x radii elements for each pair, rows 2i and 2i + 1 of pair i: its
// X row (left half, radius decreasing, then right half), then its Y row (top half, then bottom
// half); imaginary parts are 0. Untracked beads get rows of zeros.
HOSTDEV inline void QuadrantProfiles(const dev::Item& it, int numofimages, int numofbeads, int radii,
                                     const float* bins, const unsigned char* beadstatus,
                                     dev::Complex* profiles) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID, L = 2ll * radii;
    dev::Complex* X = profiles + 2 * i * L;
    dev::Complex* Y = X + L;
    if (!beadstatus[BeadID]) {
        for (long long j = 0; j < L; ++j) X[j] = Y[j] = {0.0f, 0.0f};
        return;
    }
    const float* b = bins + i * quadrant::kBinValues * radii;
    float sum = 0.0f, weight = 0.0f;
    for (int k = 0; k < radii; ++k) {
        const quadrant::Half lo = quadrant::Quadrants(b, k, 0, 1), hi = quadrant::Quadrants(b, k, 2, 3);
        sum += lo.s + hi.s;
        weight += lo.w + hi.w;
    }
    const float mean = weight > 0.0f ? sum / weight : 0.0f;
    for (int k = 0; k < radii; ++k) {
        const float slope = quadrant::Slope(b, radii, k);
        quadrant::Mirror(X, radii, k, quadrant::Quadrants(b, k, 1, 2), quadrant::Quadrants(b, k, 0, 3), slope,
                         mean);
        quadrant::Mirror(Y, radii, k, quadrant::Quadrants(b, k, 2, 3), quadrant::Quadrants(b, k, 0, 1), slope,
                         mean);
    }
}
