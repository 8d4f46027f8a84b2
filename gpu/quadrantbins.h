// Quadrant interpolation, first kernel: every pixel of the disc of radius cross / 2 around a
// pair's current centre is split linearly between the two radial bins nearest to its
// distance, and among the four quadrants by where it lies across the dividing lines, as
// weights, weighted sums and weighted distances from the bins' radii. The pixels themselves
// are the samples: no value is interpolated, so that no interpolation smooths the image
// differently at different sub-pixel positions.
#pragma once

#include <cmath>
#include <cstddef>

#include "device/launch.h"

namespace quadrant {

// Radial step of the bins and profiles in pixels: half a pixel, so that the pixel grid's own
// frequencies do not fold onto the profile's.
constexpr float kRadialStep = 0.5f;
// Values a pair's bins hold per radius: for each quadrant (right-bottom, left-bottom,
// left-top, right-top: larger columns are right, larger rows bottom) the weight, the weighted
// sum of the pixels and the weighted sum of their distances from the bin's radius.
constexpr int kBinValues = 12;
// Pixels of a window line whose distances are computed together: with sixteen, a run's values
// and windows no longer fit a GPU item's registers.
constexpr int kRun = 8;
// Partial bins of a pair: lane k of the pair's block adds the disc's lines k, k + lanes, ...
// in that order into bins of the block scratch of its own, and the lanes' bins are added in
// lane order after the barrier. The lanes depend on cross alone, so that every launch shape
// and every order of the items gives the same sums. One lane: more buy nothing. On a GPU the
// block scratch of a multiprocessor bounds the lanes it runs at once, eight pairs of one lane
// as many as one pair of eight; on the CPU the lanes run one after another, and each further
// lane only adds bins to clear and to combine. One lane's bins fit up to cross 1024.
constexpr int kMaxLanes = 1;

// Bins of the profiles, bin k at radius (k + 0.5) * kRadialStep, out to cross / 2.
inline int Radii(int cross) { return int(float(cross / 2) / kRadialStep); }
// Elements of one mirrored profile: the bins of both halves.
inline int ProfileLength(int cross) { return 2 * Radii(cross); }

// Lanes of a pair, the items of its block.
inline int Lanes(int cross) {
    const std::size_t bytes = sizeof(float) * kBinValues * Radii(cross);
    const std::size_t fit = dev::kMaxScratchBytes / bytes;
    return fit < 1 ? 1 : (fit > kMaxLanes ? kMaxLanes : int(fit));
}
// The block scratch of a pair's block: the bins of every lane.
inline std::size_t ScratchBytes(int cross) { return sizeof(float) * kBinValues * Radii(cross) * Lanes(cross); }

// Share of a pixel at signed distance d from a dividing line that lies on its positive side:
// the pixel's width straddling the line is split linearly, so that shares change
// continuously as the centre moves.
HOSTDEV inline float Side(float d) { return d <= -0.5f ? 0.0f : (d >= 0.5f ? 1.0f : d + 0.5f); }

// Adds pixel value v with weight w at distance e from the radius of bin k to quadrant q.
HOSTDEV inline void AddToQuadrant(float* bins, int k, int q, float w, float v, float e) {
    float* b = bins + kBinValues * k + 3 * q;
    b[0] += w;
    b[1] += w * v;
    b[2] += w * e;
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

// The pair of the work item's block, numbered as pairs are, or -1 when it has nothing to do.
HOSTDEV inline long long PairOf(const dev::Item& it, int numofimages, int numofbeads,
                                const unsigned char* beadstatus) {
    const long long pair = it.blockIdx.x;
    if (pair >= 1ll * numofimages * numofbeads || !beadstatus[pair % numofbeads]) return -1;
    return pair;
}

// The values of quadrant q in a bin lie at 3q .. 3q + 2 of the bin's kBinValues; a pixel adds
// to them as one window of four values, the fourth adding 0 to a neighbour in the same bin: the
// next quadrant's weight, or for the last quadrant the one before's distance, whose window
// starts a value earlier so that it stays inside the bin (Lead 1).
HOSTDEV inline int WindowStart(int q) { return q == 3 ? 3 * q - 1 : 3 * q; }

// Adds the pixels of columns [begin, end) of one line of the disc, dy from the centre, every
// one wholly in quadrant q, whose values lie Lead values into its window. The distances and
// both bins' windows of a run of pixels are computed first, in a loop the compiler can
// vectorise, then their additions in column order with no branch, one addition of a window of
// four values per bin. A pixel outside the disc adds zeros to bin 0, and one without a far bin
// adds zeros to its near bin again: the sums are never -0, so adding a zero leaves their bits
// as they are. The loops run kRun times, so that a GPU's compiler unrolls them and keeps the
// values in registers.
template <int Lead, class Pixel>
HOSTDEV inline void AddWhole(float* bins, int radii, const Pixel* pixels, int numcols, float cx,
                             float dy, float R, int begin, int end, int q) {
    constexpr int kPad = Lead == 0 ? 3 : 0;
    float* window = bins + WindowStart(q);
    for (int c0 = begin; c0 < end; c0 += kRun) {
        const int n = end - c0 < kRun ? end - c0 : kRun;
        float v[kRun], share[6][kRun], nearadd[kRun][4], faradd[kRun][4];
        int at[kRun], far[kRun];
        // A run whose columns all lie in the image is read as it lies; at the image's edge only
        // the run's own columns are read.
        if (c0 + kRun <= numcols) {
            for (int j = 0; j < kRun; ++j) v[j] = float(pixels[c0 + j]);
        } else {
            for (int j = 0; j < kRun; ++j) v[j] = j < n ? float(pixels[c0 + j]) : 0.0f;
        }
        for (int j = 0; j < kRun; ++j) {
            const float dx = float(c0 + j) - cx, r = sqrtf(dx * dx + dy * dy);
            const int counts = int(j < n) & int(r < R);
            // A whole pixel lies half a pixel or more from the centre, so past the first bin's
            // radius (u > 0): it always has a near bin k and a fraction in the far one.
            const float u = r / kRadialStep - 0.5f;
            const int k = int(u), hasfar = counts & int(k + 1 < radii);
            const float frac = u - float(k), e = frac * kRadialStep;
            const float wn = float(counts) * (1.0f - frac), wf = float(hasfar) * frac;
            share[0][j] = wn;
            share[1][j] = wn * v[j];
            share[2][j] = wn * e;
            share[3][j] = wf;
            share[4][j] = wf * v[j];
            share[5][j] = wf * (e - kRadialStep);
            at[j] = (k & -counts) * kBinValues;
            far[j] = kBinValues & -hasfar;
        }
        // The windows, pixel by pixel. The weights are finite, so that the fourth value, a
        // weight times 0, is a zero.
        for (int j = 0; j < kRun; ++j) {
            nearadd[j][Lead] = share[0][j];
            nearadd[j][Lead + 1] = share[1][j];
            nearadd[j][Lead + 2] = share[2][j];
            nearadd[j][kPad] = share[0][j] * 0.0f;
            faradd[j][Lead] = share[3][j];
            faradd[j][Lead + 1] = share[4][j];
            faradd[j][Lead + 2] = share[5][j];
            faradd[j][kPad] = share[3][j] * 0.0f;
        }
        for (int j = 0; j < n; ++j) {
            float* b = window + at[j];
            for (int t = 0; t < 4; ++t) b[t] += nearadd[j][t];
            b += far[j];
            for (int t = 0; t < 4; ++t) b[t] += faradd[j][t];
        }
    }
}

// Distance from the centre of the pixel of column c on a line dy from it.
HOSTDEV inline float Distance(int c, float cx, float dy) {
    const float dx = float(c) - cx;
    return sqrtf(dx * dx + dy * dy);
}

// The first column from `from` on, up to last + 1, whose distance float(c) - cx from the
// centre is not at most `d`: a guess from the floor, moved to where the comparison itself
// changes, so that every column falls on the side its own distance puts it.
HOSTDEV inline int FirstAbove(float cx, float d, int from, int last) {
    int c = int(floorf(cx + d)) + 1;
    c = c < from ? from : (c > last + 1 ? last + 1 : c);
    while (c > from && !(float(c - 1) - cx <= d)) --c;
    while (c <= last && float(c) - cx <= d) ++c;
    return c;
}

// Adds the pixels of one line of the disc, dy from the centre, with its share sy of the
// bottom half. Pixels up to cx - 0.5 lie wholly left of the vertical dividing line, from
// cx + 0.5 on wholly right of it; the one or two between, and every pixel of a line that
// straddles the horizontal one, are shared. The line is added in column order: the left
// pixels, the shared ones, the right ones.
template <class Pixel>
HOSTDEV inline void AddLine(float* bins, int radii, const Pixel* pixels, int numcols, float cx,
                            float dy, float R) {
    const float half = sqrtf(R * R - dy * dy);
    int first = int(floorf(cx - half)) < 0 ? 0 : int(floorf(cx - half));
    int last = int(ceilf(cx + half)) >= numcols ? numcols - 1 : int(ceilf(cx + half));
    // The end columns outside the disc by their own distance add nothing.
    while (first <= last && !(Distance(first, cx, dy) < R)) ++first;
    while (last >= first && !(Distance(last, cx, dy) < R)) --last;
    const float sy = Side(dy);
    const bool shared = sy != 0.0f && sy != 1.0f;
    // Columns [first, left) wholly left, [left, right) shared, [right, last] wholly right.
    const int left = shared ? first : FirstAbove(cx, -0.5f, first, last);
    int right = shared ? last + 1 : left;
    while (right <= last && !(float(right) - cx >= 0.5f)) ++right;
    AddWhole<0>(bins, radii, pixels, numcols, cx, dy, R, first, left, QuadrantOf(false, sy == 1.0f));
    for (int c = left; c < right; ++c) {
        const float r = Distance(c, cx, dy);
        if (r < R) AddShared(bins, radii, Side(float(c) - cx), sy, r, float(pixels[c]));
    }
    // The right quadrants: bottom is the first of a bin, top the last.
    if (sy == 1.0f)
        AddWhole<0>(bins, radii, pixels, numcols, cx, dy, R, right, last + 1, QuadrantOf(true, true));
    else
        AddWhole<1>(bins, radii, pixels, numcols, cx, dy, R, right, last + 1, QuadrantOf(true, false));
}

}  // namespace quadrant

// Launched with one block of Lanes(cross) items per pair along x, pairs numbered as pairs
// are, and ScratchBytes(cross) of block scratch. Phase 1: each lane clears its bins and adds
// the pixels of the disc's lines it owns; phase 2, after a barrier over the block, the lanes'
// bins are added in lane order into the pair's bins, each item taking a run of values.
// Pixels outside the image are never read; centres not near the image leave their bins empty,
// untracked beads leave them as they were.
template <class Pixel>
HOSTDEV inline void QuadrantBinsAccumulate(const dev::Item& it, int numofimages, int numofbeads,
                                           int radii, int numrows, int numcols, const Pixel* image,
                                           const float* xout, const float* yout,
                                           const unsigned char* beadstatus, float*) {
    const long long i = quadrant::PairOf(it, numofimages, numofbeads, beadstatus);
    if (i < 0) return;
    const int lane = int(it.threadIdx.x), lanes = int(it.blockDim.x), values = quadrant::kBinValues * radii;
    float* b = static_cast<float*>(it.scratch) + 1ll * lane * values;
    for (int j = 0; j < values; ++j) b[j] = 0.0f;
    const float cx = xout[i], cy = yout[i], R = float(radii) * quadrant::kRadialStep;
    // Also turns away centres that are not numbers.
    if (!(cx >= -R && cx <= float(numcols) + R && cy >= -R && cy <= float(numrows) + R)) return;
    const int h = int(ceilf(R)), row0 = int(floorf(cy)) - h;
    const Pixel* frame = image + i / numofbeads * numrows * numcols;
    for (int line = lane; line <= 2 * h + 1; line += lanes) {
        const int row = row0 + line;
        const float dy = float(row) - cy;
        if (row < 0 || row >= numrows || !(dy * dy < R * R)) continue;
        quadrant::AddLine(b, radii, frame + 1ll * row * numcols, numcols, cx, dy, R);
    }
}

template <class Pixel>
HOSTDEV inline void QuadrantBinsCombine(const dev::Item& it, int numofimages, int numofbeads, int radii,
                                        int, int, const Pixel*, const float*, const float*,
                                        const unsigned char* beadstatus, float* bins) {
    const long long i = quadrant::PairOf(it, numofimages, numofbeads, beadstatus);
    if (i < 0) return;
    const int lanes = int(it.blockDim.x), values = quadrant::kBinValues * radii;
    const int chunk = (values + lanes - 1) / lanes, begin = int(it.threadIdx.x) * chunk;
    const int end = begin + chunk < values ? begin + chunk : values;
    const float* partial = static_cast<const float*>(it.scratch);
    float* out = bins + i * values;
    // Runs of kRun values summed in local arrays, loops the compiler vectorises; then the rest.
    int j0 = begin;
    for (; j0 + quadrant::kRun <= end; j0 += quadrant::kRun) {
        float sum[quadrant::kRun];
        for (int j = 0; j < quadrant::kRun; ++j) sum[j] = partial[j0 + j];
        for (int k = 1; k < lanes; ++k)
            for (int j = 0; j < quadrant::kRun; ++j) sum[j] += partial[1ll * k * values + j0 + j];
        for (int j = 0; j < quadrant::kRun; ++j) out[j0 + j] = sum[j];
    }
    for (int j = j0; j < end; ++j) {
        float sum = partial[j];
        for (int k = 1; k < lanes; ++k) sum += partial[1ll * k * values + j];
        out[j] = sum;
    }
}
