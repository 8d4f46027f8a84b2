// Quadrant interpolation, first kernel: from the current centre of every pair, the image is
// sampled by bilinear interpolation along radial lines in the four quadrants, and the
// quadrant means at each radius are written as two mirrored profiles, left | right for X and
// top | bottom for Y.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "device/launch.h"

namespace quadrant {

// Radial step of the profiles in pixels, and the arc length between the samples of one
// radius within a quadrant: about one sample per pixel of the disc, so that every pixel
// weighs alike.
constexpr float kRadialStep = 0.5f;
constexpr double kArcStep = 1.0;

// Radii of the profiles, r_k = (k + 0.5) * kRadialStep for k < Radii(cross): the disc of
// radius cross / 2 that the arm window spans.
inline int Radii(int cross) { return int(float(cross / 2) / kRadialStep); }
// Elements of one mirrored profile: the radii of both halves.
inline int ProfileLength(int cross) { return 2 * Radii(cross); }

// The sample offsets of the first quadrant (dx, dy >= 0), radius after radius, and where
// each radius starts: starts holds Radii(cross) + 1 entries. The angles of a radius lie at
// the middles of equal arcs, so that no sample lies on an axis and the four quadrants'
// mirror images never coincide.
struct Samples {
    std::vector<dev::Complex> offsets;
    std::vector<int> starts;
};
inline Samples QuadrantSamples(int cross) {
    const double quarter = 1.5707963267948966;
    Samples s;
    for (int k = 0; k < Radii(cross); ++k) {
        const double r = (k + 0.5) * kRadialStep;
        const int n = std::max(1, int(std::ceil(quarter * r / kArcStep)));
        s.starts.push_back(int(s.offsets.size()));
        for (int j = 0; j < n; ++j) {
            const double theta = (j + 0.5) * quarter / n;
            s.offsets.push_back({float(r * std::cos(theta)), float(r * std::sin(theta))});
        }
    }
    s.starts.push_back(int(s.offsets.size()));
    return s;
}

// Cubic convolution weights (Keys, a = -1/2) of the four pixels at distances 1 + t, t,
// 1 - t and 2 - t from a point t past the second one: the interpolant reproduces quadratics,
// so that its smoothing changes little with where a point falls between pixels.
HOSTDEV inline void CubicWeights(float t, float* w) {
    const float t2 = t * t, t3 = t2 * t;
    w[0] = 0.5f * (-t3 + 2.0f * t2 - t);
    w[1] = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
    w[2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
    w[3] = 0.5f * (t3 - t2);
}

// Interpolated value of the image at (x, y), pixel centres at whole coordinates, from the
// 4 x 4 pixels around it; false, and nothing read, where one of them lies outside the image
// or (x, y) is not a number.
template <class Pixel>
HOSTDEV inline bool Interpolate(const Pixel* image, int numrows, int numcols, float x, float y,
                                float& value) {
    const float fx = floorf(x), fy = floorf(y);
    if (!(fx >= 1.0f && fy >= 1.0f && fx <= float(numcols - 3) && fy <= float(numrows - 3)))
        return false;
    float wx[4], wy[4];
    CubicWeights(x - fx, wx);
    CubicWeights(y - fy, wy);
    const Pixel* p = image + ((long long)(fy) - 1) * numcols + (long long)(fx) - 1;
    float v = 0.0f;
    for (int r = 0; r < 4; ++r, p += numcols)
        v += wy[r] * (wx[0] * float(p[0]) + wx[1] * float(p[1]) + wx[2] * float(p[2]) + wx[3] * float(p[3]));
    value = v;
    return true;
}

// Sum and count of the samples of one quadrant at one radius, signs (sx, sy) choosing it.
struct Sum {
    float value = 0.0f;
    int count = 0;
};
template <class Pixel>
HOSTDEV inline Sum QuadrantSum(const Pixel* image, int numrows, int numcols, float cx, float cy,
                               const dev::Complex* offsets, int first, int last, float sx,
                               float sy) {
    Sum s;
    for (int j = first; j < last; ++j) {
        float v;
        if (!Interpolate(image, numrows, numcols, cx + sx * offsets[j].x, cy + sy * offsets[j].y, v))
            continue;
        s.value += v;
        ++s.count;
    }
    return s;
}

HOSTDEV inline float Mean(Sum a, Sum b) {
    const int n = a.count + b.count;
    return n > 0 ? (a.value + b.value) / float(n) : 0.0f;
}

}  // namespace quadrant

// Element launch over numofpairs x radii items, item e for pair e / radii and radius
// k = e % radii. profiles holds 2 x numofpairs rows of 2 x radii elements: the X rows of
// every pair, then the Y rows. Element radii - 1 - k of a pair's X row is the mean of its left
// half at radius k, element radii + k that of its right half; the Y row holds the top half
// (smaller rows) first and the bottom half second. Imaginary parts are 0. Untracked beads,
// and centres not near the image, get rows of zeros.
template <class Pixel>
HOSTDEV inline void QuadrantProfiles(const dev::Item& it, int numofpairs, int numofbeads,
                                     int radii, int numrows, int numcols, const Pixel* image,
                                     const float* xout, const float* yout,
                                     const dev::Complex* offsets, const int* starts,
                                     const unsigned char* beadstatus, dev::Complex* profiles) {
    const long long E = 1ll * numofpairs * radii, L = 2ll * radii;
    for (long long e = dev::GlobalX(it); e < E; e += dev::TotalX(it)) {
        const long long i = e / radii;
        const int k = int(e % radii);
        const float cx = xout[i], cy = yout[i];
        // Also turns away centres that are not numbers.
        const bool near = cx >= -float(radii) && cx <= float(numcols + radii) &&
                          cy >= -float(radii) && cy <= float(numrows + radii);
        float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
        if (beadstatus[i % numofbeads] && near) {
            const Pixel* frame = image + (i / numofbeads) * numrows * numcols;
            const int a = starts[k], b = starts[k + 1];
            using quadrant::QuadrantSum;
            const quadrant::Sum rb = QuadrantSum(frame, numrows, numcols, cx, cy, offsets, a, b, 1, 1);
            const quadrant::Sum lb = QuadrantSum(frame, numrows, numcols, cx, cy, offsets, a, b, -1, 1);
            const quadrant::Sum lt = QuadrantSum(frame, numrows, numcols, cx, cy, offsets, a, b, -1, -1);
            const quadrant::Sum rt = QuadrantSum(frame, numrows, numcols, cx, cy, offsets, a, b, 1, -1);
            left = quadrant::Mean(lb, lt);
            right = quadrant::Mean(rb, rt);
            top = quadrant::Mean(lt, rt);
            bottom = quadrant::Mean(lb, rb);
        }
        dev::Complex* X = profiles + i * L;
        dev::Complex* Y = profiles + (numofpairs + i) * L;
        X[radii - 1 - k] = {left, 0.0f};
        X[radii + k] = {right, 0.0f};
        Y[radii - 1 - k] = {top, 0.0f};
        Y[radii + k] = {bottom, 0.0f};
    }
}
