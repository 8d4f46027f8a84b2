// Quadrant interpolation, first kernel: every pixel of the disc of radius cross / 2 around a
// pair's current centre is split linearly between the two radial bins nearest to its
// distance, and among the four quadrants by where it lies across the dividing lines, as
// weights, weighted sums and weighted distances from the bins' radii. The pixels themselves
// are the samples: no value is interpolated, so that no interpolation smooths the image
// differently at different sub-pixel positions.
#pragma once

#include <cmath>

#include "device/launch.h"

namespace quadrant {

// Radial step of the bins and profiles in pixels: half a pixel, so that the pixel grid's own
// frequencies do not fold onto the profile's.
constexpr float kRadialStep = 0.5f;
// Values a pair's bins hold per radius: for each quadrant (right-bottom, left-bottom,
// left-top, right-top: larger columns are right, larger rows bottom) the weight, the weighted
// sum of the pixels and the weighted sum of their distances from the bin's radius.
constexpr int kBinValues = 12;
// Pixels of a window line whose distances are computed together.
constexpr int kRun = 16;

// Bins of the profiles, bin k at radius (k + 0.5) * kRadialStep, out to cross / 2.
inline int Radii(int cross) { return int(float(cross / 2) / kRadialStep); }
// Elements of one mirrored profile: the bins of both halves.
inline int ProfileLength(int cross) { return 2 * Radii(cross); }

// Share of a pixel at signed distance d from a dividing line that lies on its positive side:
// the pixel's width straddling the line is split linearly, so that shares change
// continuously as the centre moves.
HOSTDEV inline float Side(float d) { return d <= -0.5f ? 0.0f : (d >= 0.5f ? 1.0f : d + 0.5f); }

// Adds pixel value v with weight w at distance e from the radius of bin k to quadrant q.
HOSTDEV inline void AddToQuadrant(float* bins, int k, int q, float w, float v, float e) {
    float* b = bins + kBinValues * k + 3 * q;
    dev::BlockAtomicAdd(&b[0], w);
    dev::BlockAtomicAdd(&b[1], w * v);
    dev::BlockAtomicAdd(&b[2], w * e);
}

// Adds a pixel at distance r, of value v, with weight w to quadrant q, split linearly
// between the bins on either side of r; inside the first bin's radius it goes to that bin
// alone.
HOSTDEV inline void AddPixel(float* bins, int radii, int q, float w, float r, float v) {
    const float u = r / kRadialStep - 0.5f;
    if (u <= 0.0f) {
        AddToQuadrant(bins, 0, q, w, v, r - 0.5f * kRadialStep);
        return;
    }
    const int k = int(u);
    const float frac = u - float(k), e = frac * kRadialStep;
    AddToQuadrant(bins, k, q, w * (1.0f - frac), v, e);
    if (k + 1 < radii) AddToQuadrant(bins, k + 1, q, w * frac, v, e - kRadialStep);
}

// The quadrant of a pixel wholly on one side of both dividing lines.
HOSTDEV inline int QuadrantOf(bool right, bool bottom) { return bottom ? (right ? 0 : 1) : (right ? 3 : 2); }

// A pixel with shares sx right and sy bottom: in one quadrant, or split among those it
// straddles.
HOSTDEV inline void AddShared(float* bins, int radii, float sx, float sy, float r, float v) {
    if ((sx == 0.0f || sx == 1.0f) && (sy == 0.0f || sy == 1.0f)) {
        AddPixel(bins, radii, QuadrantOf(sx == 1.0f, sy == 1.0f), 1.0f, r, v);
        return;
    }
    const float share[4] = {sx * sy, (1.0f - sx) * sy, (1.0f - sx) * (1.0f - sy), sx * (1.0f - sy)};
    for (int q = 0; q < 4; ++q)
        if (share[q] > 0.0f) AddPixel(bins, radii, q, share[q], r, v);
}

// The bins of the work item's pair, or null when the item has nothing to do.
HOSTDEV inline float* PairBins(const dev::Item& it, int numofimages, int numofbeads, int radii,
                               const unsigned char* beadstatus, float* bins) {
    const long long ImageID = dev::GlobalY(it), BeadID = dev::GlobalZ(it);
    if (ImageID >= numofimages || BeadID >= numofbeads || !beadstatus[BeadID]) return nullptr;
    return bins + (ImageID * numofbeads + BeadID) * kBinValues * radii;
}

// Adds the pixels of one line of the disc, dy from the centre, with its share sy of the
// bottom half. Pixels up to cx - 0.5 lie wholly left of the vertical dividing line, from
// cx + 0.5 on wholly right of it; the one or two between, and every pixel of a line that
// straddles the horizontal one, are shared. The distances of a whole run of pixels are
// computed first, in a loop the compiler can vectorise, then their additions in column order.
template <class Pixel>
HOSTDEV inline void AddLine(float* bins, int radii, const Pixel* pixels, int numcols, float cx,
                            float dy, float R) {
    const float half = sqrtf(R * R - dy * dy);
    const int first = int(floorf(cx - half)) < 0 ? 0 : int(floorf(cx - half));
    const int last = int(ceilf(cx + half)) >= numcols ? numcols - 1 : int(ceilf(cx + half));
    const float sy = Side(dy);
    const bool shared = sy != 0.0f && sy != 1.0f;
    const int left = QuadrantOf(false, sy == 1.0f), right = QuadrantOf(true, sy == 1.0f);
    for (int c0 = first; c0 <= last; c0 += kRun) {
        const int n = last + 1 - c0 < kRun ? last + 1 - c0 : kRun;
        float radius[kRun];
        for (int j = 0; j < kRun; ++j) {
            const float dx = float(c0 + j) - cx;
            radius[j] = sqrtf(dx * dx + dy * dy);
        }
        for (int j = 0; j < n; ++j) {
            if (!(radius[j] < R)) continue;
            const float dx = float(c0 + j) - cx, v = float(pixels[c0 + j]);
            if (!shared && dx <= -0.5f)
                AddPixel(bins, radii, left, 1.0f, radius[j], v);
            else if (!shared && dx >= 0.5f)
                AddPixel(bins, radii, right, 1.0f, radius[j], v);
            else
                AddShared(bins, radii, Side(dx), sy, radius[j], v);
        }
    }
}

}  // namespace quadrant

// Launched on the radial-profile kernel's shape: a block of blockDim.x items per pair along x,
// pairs along y (images) and z (beads). Phase 1 clears the pair's bins; phase 2, after a
// barrier over the block, adds the pixels of the disc's lines it owns (every blockDim.x-th
// line), with additions atomic among the block's items. Pixels outside the image are never
// read; centres not near the image, and untracked beads, leave their bins empty.
template <class Pixel>
HOSTDEV inline void QuadrantBinsClear(const dev::Item& it, int numofimages, int numofbeads, int radii,
                                      int, int, const Pixel*, const float*, const float*,
                                      const unsigned char* beadstatus, float* bins) {
    float* b = quadrant::PairBins(it, numofimages, numofbeads, radii, beadstatus, bins);
    if (!b) return;
    for (int j = int(it.threadIdx.x); j < quadrant::kBinValues * radii; j += int(it.blockDim.x)) b[j] = 0.0f;
}

template <class Pixel>
HOSTDEV inline void QuadrantBinsAccumulate(const dev::Item& it, int numofimages, int numofbeads,
                                           int radii, int numrows, int numcols, const Pixel* image,
                                           const float* xout, const float* yout,
                                           const unsigned char* beadstatus, float* bins) {
    float* b = quadrant::PairBins(it, numofimages, numofbeads, radii, beadstatus, bins);
    if (!b) return;
    const long long ImageID = dev::GlobalY(it), i = ImageID * numofbeads + dev::GlobalZ(it);
    const float cx = xout[i], cy = yout[i], R = float(radii) * quadrant::kRadialStep;
    // Also turns away centres that are not numbers.
    if (!(cx >= -R && cx <= float(numcols) + R && cy >= -R && cy <= float(numrows) + R)) return;
    const int h = int(ceilf(R)), row0 = int(floorf(cy)) - h;
    for (int line = int(it.threadIdx.x); line <= 2 * h + 1; line += int(it.blockDim.x)) {
        const int row = row0 + line;
        const float dy = float(row) - cy;
        if (row < 0 || row >= numrows || !(dy * dy < R * R)) continue;
        quadrant::AddLine(b, radii, image + (ImageID * numrows + row) * numcols, numcols, cx, dy, R);
    }
}
