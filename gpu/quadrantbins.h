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
// Values of a cell of the block scratch, one cell per radius and side of the vertical dividing
// line for the half of the disc being added. A pixel f of a bin past bin k's radius adds to cell
// k + 1 its near share of weight and weighted sum, (1 - f) x (1, p), its far share f x (1, p),
// one window of four values, and its near weighted distance (1 - f) x f bins, which its far
// one, f x (f - 1) bins, mirrors: no branch. Bin k takes the near shares of cell k + 1 and the
// far shares of cell k; cell 0 holds as far shares the pixels inside the first bin's radius,
// which go to that bin alone, and the far shares of the last cell are never read.
constexpr int kCellValues = 5, kSides = 2;
// Pixels of a window line whose distances are computed together: with sixteen, a run's values
// and windows no longer fit a GPU item's registers.
constexpr int kRun = 8;
// One lane per pair: the pair's item adds the disc's lines, the top half's and then the bottom
// half's, in order into the cells of the block scratch, and folds each half's cells into the
// pair's bins once the half is complete; the cells of both halves at once would not fit the
// block scratch at cross 1024. On a GPU the block scratch of a multiprocessor bounds the pairs
// it runs at once.
constexpr int kMaxLanes = 1;

// Bins of the profiles, bin k at radius (k + 0.5) * kRadialStep, out to cross / 2.
inline int Radii(int cross) { return int(float(cross / 2) / kRadialStep); }
// Elements of one mirrored profile: the bins of both halves.
inline int ProfileLength(int cross) { return 2 * Radii(cross); }

// Lanes of a pair, the items of its block.
inline int Lanes(int) { return kMaxLanes; }
// The block scratch of a pair's block: the cells of one half of the disc.
inline std::size_t ScratchBytes(int cross) { return sizeof(float) * kSides * kCellValues * (Radii(cross) + 1); }

// Share of a pixel at signed distance d from a dividing line that lies on its positive side:
// the pixel's width straddling the line is split linearly, so that shares change
// continuously as the centre moves.
HOSTDEV inline float Side(float d) { return d <= -0.5f ? 0.0f : (d >= 0.5f ? 1.0f : d + 0.5f); }

// The quadrant of a pixel wholly on one side of both dividing lines.
HOSTDEV inline int QuadrantOf(bool right, bool bottom) { return bottom ? (right ? 0 : 1) : (right ? 3 : 2); }

// Adds a pixel at distance r, of value v, with weight w to the cells of one side, split
// linearly between the bins on either side of r; inside the first bin's radius it goes to
// that bin alone, as a far share of cell 0.
HOSTDEV inline void AddPixel(float* cells, int side, float w, float r, float v) {
    const float u = r / kRadialStep - 0.5f;
    float* c = cells + kCellValues * side;
    if (u <= 0.0f) {
        c[2] += w;
        c[3] += w * v;
        c[4] -= w * (r - 0.5f * kRadialStep);
        return;
    }
    const int k = int(u);
    const float frac = u - float(k), wn = w * (1.0f - frac), wf = w * frac;
    c += kSides * kCellValues * (k + 1);
    c[0] += wn;
    c[1] += wn * v;
    c[2] += wf;
    c[3] += wf * v;
    c[4] += wn * (frac * kRadialStep);
}

// The pair of the work item's block, numbered as pairs are, or -1 when it has nothing to do.
HOSTDEV inline long long PairOf(const dev::Item& it, int numofimages, int numofbeads,
                                const unsigned char* beadstatus) {
    const long long pair = it.blockIdx.x;
    if (pair >= 1ll * numofimages * numofbeads || !beadstatus[pair % numofbeads]) return -1;
    return pair;
}

// Adds the pixels of columns [begin, end) of one line of the disc, dy from the centre, every
// one wholly on one side of the vertical dividing line, with weight `share` (the line's share
// of the half being added), to that side's cells. The distances and windows of a run of pixels
// are computed first, in loops the compiler can vectorise, then their additions in column
// order with no branch. A whole pixel lies half a pixel or more from the centre, so past the
// first bin's radius: it always has a near bin and a fraction in the far one. A pixel outside
// the disc adds zeros to cell 0: the sums are never -0, so adding a zero leaves their bits as
// they are. The loops run kRun times, so that a GPU's compiler unrolls them and keeps the
// values in registers.
template <class Pixel>
HOSTDEV inline void AddWhole(float* cells, int side, const Pixel* pixels, int numcols, float cx, float dy,
                             float R, float share, int begin, int end) {
    float* first = cells + kCellValues * side;
    const float dy2 = dy * dy;
    for (int c0 = begin; c0 < end; c0 += kRun) {
        const int n = end - c0 < kRun ? end - c0 : kRun;
        float v[kRun], shares[kRun][4], distances[kRun];
        unsigned at[kRun];
        // A run whose columns all lie in the image is read as it lies; at the image's edge only
        // the run's own columns are read.
        if (c0 + kRun <= numcols) {
            for (int j = 0; j < kRun; ++j) v[j] = float(pixels[c0 + j]);
        } else {
            for (int j = 0; j < kRun; ++j) v[j] = j < n ? float(pixels[c0 + j]) : 0.0f;
        }
        for (int j = 0; j < kRun; ++j) {
            const float dx = float(c0 + j) - cx, r = sqrtf(dx * dx + dy2);
            const int counts = int(j < n) & int(r < R);
            const float u = r / kRadialStep - 0.5f;
            const int k = int(u);
            const float frac = u - float(k), w = float(counts) * share;
            const float wn = w * (1.0f - frac), wf = w * frac;
            shares[j][0] = wn;
            shares[j][1] = wn * v[j];
            shares[j][2] = wf;
            shares[j][3] = wf * v[j];
            distances[j] = wn * (frac * kRadialStep);
            at[j] = unsigned(((k + 1) & -counts) * (kSides * kCellValues));
        }
        for (int j = 0; j < n; ++j) {
            float* c = first + at[j];
            for (int t = 0; t < 4; ++t) c[t] += shares[j][t];
            c[4] += distances[j];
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

// Adds the pixels of one line of the disc, dy from the centre, with its share of the half
// being added, to the half's cells. Pixels up to cx - 0.5 lie wholly left of the vertical
// dividing line, from cx + 0.5 on wholly right of it; the one or two between are shared
// between the sides. The line is added in column order: the left pixels, the shared ones, the
// right ones.
template <class Pixel>
HOSTDEV inline void AddLine(float* cells, const Pixel* pixels, int numcols, float cx, float dy, float R,
                            float share) {
    const float half = sqrtf(R * R - dy * dy);
    int first = int(floorf(cx - half)) < 0 ? 0 : int(floorf(cx - half));
    int last = int(ceilf(cx + half)) >= numcols ? numcols - 1 : int(ceilf(cx + half));
    // The end columns outside the disc by their own distance add nothing.
    while (first <= last && !(Distance(first, cx, dy) < R)) ++first;
    while (last >= first && !(Distance(last, cx, dy) < R)) --last;
    // Columns [first, left) wholly left, [left, right) shared, [right, last] wholly right.
    const int left = FirstAbove(cx, -0.5f, first, last);
    int right = left;
    while (right <= last && !(float(right) - cx >= 0.5f)) ++right;
    AddWhole(cells, 0, pixels, numcols, cx, dy, R, share, first, left);
    for (int c = left; c < right; ++c) {
        const float r = Distance(c, cx, dy), sx = Side(float(c) - cx);
        if (!(r < R)) continue;
        if (sx < 1.0f) AddPixel(cells, 0, (1.0f - sx) * share, r, float(pixels[c]));
        if (sx > 0.0f) AddPixel(cells, 1, sx * share, r, float(pixels[c]));
    }
    AddWhole(cells, 1, pixels, numcols, cx, dy, R, share, right, last + 1);
}

HOSTDEV inline void ClearCells(float* cells, int radii) {
    for (int j = 0; j < kSides * kCellValues * (radii + 1); ++j) cells[j] = 0.0f;
}

// Adds the lines of one half of the disc around (cx, cy), the bottom one or the top one, to
// cleared cells: every line that lies partly in the half, with its share of it.
template <class Pixel>
HOSTDEV inline void AddHalf(float* cells, int radii, bool bottom, const Pixel* frame, int numrows, int numcols,
                            float cx, float cy) {
    ClearCells(cells, radii);
    const float R = float(radii) * kRadialStep;
    const int h = int(ceilf(R)), row0 = int(floorf(cy)) - h;
    for (int line = 0; line <= 2 * h + 1; ++line) {
        const int row = row0 + line;
        const float dy = float(row) - cy, sy = Side(dy), share = bottom ? sy : 1.0f - sy;
        if (row < 0 || row >= numrows || !(dy * dy < R * R) || share == 0.0f) continue;
        AddLine(cells, frame + 1ll * row * numcols, numcols, cx, dy, R, share);
    }
}

// Writes the bins of one half's quadrants from its cells: bin k takes the near shares of
// cell k + 1 and the far shares of cell k.
HOSTDEV inline void FoldHalf(const float* cells, int radii, bool bottom, float* bins) {
    for (int side = 0; side < kSides; ++side) {
        const int q = QuadrantOf(side == 1, bottom);
        for (int k = 0; k < radii; ++k) {
            const float* below = cells + kSides * kCellValues * k + kCellValues * side;
            const float* c = below + kSides * kCellValues;
            float* b = bins + kBinValues * k + 3 * q;
            b[0] = c[0] + below[2];
            b[1] = c[1] + below[3];
            b[2] = c[4] - below[4];
        }
    }
}

// Whether the disc around a centre lies near the image at all; this also turns away centres
// that are not numbers.
HOSTDEV inline bool DiscNear(float cx, float cy, float R, int numrows, int numcols) {
    return cx >= -R && cx <= float(numcols) + R && cy >= -R && cy <= float(numrows) + R;
}

}  // namespace quadrant

// Launched with one block of Lanes(cross) items per pair along x, pairs numbered as pairs
// are, and ScratchBytes(cross) of block scratch. Phase 1: the item adds the top half of the
// disc into the cells, folds them into the pair's bins of the top quadrants, then adds the
// bottom half; phase 2, after a barrier over the block, folds the bottom half's cells into the
// bins of the bottom quadrants. Pixels outside the image are never read; centres not near the
// image leave their bins empty, untracked beads leave them as they were.
template <class Pixel>
HOSTDEV inline void QuadrantBinsAccumulate(const dev::Item& it, int numofimages, int numofbeads,
                                           int radii, int numrows, int numcols, const Pixel* image,
                                           const float* xout, const float* yout,
                                           const unsigned char* beadstatus, float* bins) {
    const long long i = quadrant::PairOf(it, numofimages, numofbeads, beadstatus);
    if (i < 0) return;
    float* cells = static_cast<float*>(it.scratch);
    const float cx = xout[i], cy = yout[i], R = float(radii) * quadrant::kRadialStep;
    if (!quadrant::DiscNear(cx, cy, R, numrows, numcols)) {
        quadrant::ClearCells(cells, radii);
        quadrant::FoldHalf(cells, radii, false, bins + i * quadrant::kBinValues * radii);
        return;
    }
    const Pixel* frame = image + i / numofbeads * numrows * numcols;
    quadrant::AddHalf(cells, radii, false, frame, numrows, numcols, cx, cy);
    quadrant::FoldHalf(cells, radii, false, bins + i * quadrant::kBinValues * radii);
    quadrant::AddHalf(cells, radii, true, frame, numrows, numcols, cx, cy);
}

template <class Pixel>
HOSTDEV inline void QuadrantBinsCombine(const dev::Item& it, int numofimages, int numofbeads, int radii,
                                        int, int, const Pixel*, const float*, const float*,
                                        const unsigned char* beadstatus, float* bins) {
    const long long i = quadrant::PairOf(it, numofimages, numofbeads, beadstatus);
    if (i < 0) return;
    quadrant::FoldHalf(static_cast<const float*>(it.scratch), radii, true, bins + i * quadrant::kBinValues * radii);
}
