// Sample batch: bead layout and drift, the images, the per-bead calibration tables.
#include "samplebatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "calibtables.h"

namespace synth {

namespace {

constexpr double kStepXY = 0.25;  // px per image
constexpr double kStepZ = 1.0;    // slices per image
constexpr int kStackMargin = 16;  // px of stack image around the cross on every side
constexpr int kZInset = 3;        // slices kept free at either end of the stack

// Rows and cols are not tested here: LayOut refuses them when the cells come out too small, which
// covers zero and negative sizes.
void CheckOptions(const SampleOptions& o) {
    if (o.images < 1 || o.beads < 1) throw std::invalid_argument("need at least one image and one bead");
    if (o.cross < 8) throw std::invalid_argument("cross must be at least 8");
    if (o.crossthickness < 1 || o.crossthickness > o.cross)
        throw std::invalid_argument("crossthickness must lie in 1 .. cross");
    if (o.forgetradius < 0 || o.forgetradius >= o.cross / 2)
        throw std::invalid_argument("forgetradius must lie in 0 .. cross / 2 - 1");
    // Drift clamps heights to 3 .. slices - 4, so the minimum of 8 slices still leaves the
    // interval 3 .. 4; with fewer than 7 the bounds would cross, which std::clamp does not allow.
    if (o.slices < 2 * kZInset + 2) throw std::invalid_argument("need at least 8 calibration slices");
    if (o.photons < 0) throw std::invalid_argument("photons must not be negative");
}

struct Grid {
    int columns, rows;
    double cellw, cellh;
};

// A grid of cells, each wide enough for a cross, its drift and the edge distance the
// trackers need.
Grid LayOut(const SampleOptions& o) {
    Grid g{};
    // The columns are the rounded-up square root and the rows a rounded-up division, so every bead
    // gets a cell: 5 beads give 3 columns and (5 + 2) / 3 = 2 rows, with one cell left empty.
    g.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(o.beads))));
    g.rows = (o.beads + g.columns - 1) / g.columns;
    g.cellw = static_cast<double>(o.cols) / g.columns;
    g.cellh = static_cast<double>(o.rows) / g.rows;
    if (std::min(g.cellw, g.cellh) < o.cross + 16)
        throw std::invalid_argument("the image is too small for that many beads with that cross");
    return g;
}

std::vector<Bead> FirstPositions(const SampleOptions& o, const ZRange& range, std::mt19937_64& rng) {
    const Grid g = LayOut(o);
    // Jitter is a fraction of the room a cell has beyond the cross. By default a 320 px wide cell
    // and a cross of 64 allow 256 / 8 = 32 px either way in x.
    std::uniform_real_distribution<double> jitter(-0.125, 0.125), height(0.25, 0.75);
    std::vector<Bead> beads;
    for (int b = 0; b < o.beads; ++b) {
        const double cx = (b % g.columns + 0.5) * g.cellw, cy = (b / g.columns + 0.5) * g.cellh;
        // Drawing x, y and height in separate, ordered steps keeps the sequence of random numbers
        // fixed, and with it the layout a seed gives.
        const double x = cx + jitter(rng) * (g.cellw - o.cross);
        const double y = cy + jitter(rng) * (g.cellh - o.cross);
        // Height is a fractional slice index, not a model height: 100 slices give 24.75 .. 74.25.
        beads.push_back({x, y, height(rng) * (range.slices - 1)});
    }
    return beads;
}

// One image's step of every bead; z is in slices here.
void Drift(std::vector<Bead>& beads, const ZRange& range, std::mt19937_64& rng) {
    std::normal_distribution<double> xy(0, kStepXY), z(0, kStepZ);
    for (Bead& b : beads) {
        b.x += xy(rng);
        b.y += xy(rng);
        b.z = std::clamp(b.z + z(rng), double(kZInset), double(range.slices - 1 - kZInset));
    }
}

// Takes the beads by value, so the caller's list stays in slices, the unit that Drift and the
// truth rows use; only the renderer sees model heights.
std::vector<Bead> InHeights(std::vector<Bead> beads, const ZRange& range) {
    for (Bead& b : beads) b.z = ZOfSlice(range, b.z);
    return beads;
}

// Simulates one bead's own stack and measures it into tables. The stack consumes random numbers
// from the shared generator, so the order of calls affects everything drawn later.
VandrelTables Tables(const SampleOptions& o, const BeadParams& p, const ZRange& range, const Bead& first,
                       std::mt19937_64& rng) {
    const int size = o.cross + 2 * kStackMargin, centre = size / 2;
    // Only the fractional part of the first position is kept: with a cross of 64 the frame is 96
    // px and its centre 48, so a bead at x = 160.3 is rendered at 48.3.
    const ZStack stack = SimulateZStack(p, range, size, size, centre + first.x - std::floor(first.x),
                                        centre + first.y - std::floor(first.y), rng);
    CalibSettings s;
    // The whole-pixel centre serves as the rough position, less than one pixel from the rendered
    // bead in each direction.
    s.x = s.y = centre;
    s.cross = o.cross;
    s.crossthickness = o.crossthickness;
    s.forgetradius = o.forgetradius;
    s.tracker = Tracker::Vandrel;
    s.bandpass = RingBandPass(o.cross, p.wavelength);
    return VandrelCalibration(BuildCalibTables(stack, s));
}

void SetShapes(const SampleOptions& o, VandrelCase& f) {
    f.cross = o.cross;
    f.crossthickness = o.crossthickness;
    f.images = o.images;
    f.rows = o.rows;
    f.cols = o.cols;
    f.beadstatus.assign(static_cast<size_t>(o.beads), 1);
}

}  // namespace

SampleBatch MakeSampleBatch(const SampleOptions& o) {
    CheckOptions(o);
    BeadParams p;
    p.photons = o.photons;
    ZRange range;
    range.slices = o.slices;
    // One generator feeds every draw in turn: the layout, then each bead's rough offsets and
    // stack, then drift and image noise. Adding or reordering a draw changes all that follows for
    // the same seed.
    std::mt19937_64 rng(o.seed);
    std::vector<Bead> beads = FirstPositions(o, range, rng);
    SampleBatch batch;
    SetShapes(o, batch.file);
    std::uniform_real_distribution<double> rough(-1, 1);
    for (const Bead& b : beads) {
        // Offset and rounding together put the rough position at most 1.5 px from the true one on
        // each axis.
        batch.file.x.push_back(static_cast<int32_t>(std::lround(b.x + rough(rng))));
        batch.file.y.push_back(static_cast<int32_t>(std::lround(b.y + rough(rng))));
        // Must run before the image loop, since Drift moves the beads in place and the tables
        // belong to the first positions.
        batch.file.calibration.push_back(Tables(o, p, range, b, rng));
    }
    for (int i = 0; i < o.images; ++i) {
        // Image 0 shows the undrifted beads, the positions from which the rough positions and
        // tables were made.
        if (i > 0) Drift(beads, range, rng);
        const std::vector<unsigned char> img = Render(p, o.rows, o.cols, InHeights(beads, range), rng);
        // Images are appended whole, which gives the images x rows x cols order of `pixels`.
        batch.file.pixels.insert(batch.file.pixels.end(), img.begin(), img.end());
        for (int b = 0; b < o.beads; ++b) {
            const Bead& t = beads[static_cast<size_t>(b)];
            // Recorded after this image's drift and from the slice-based list, so z needs no
            // conversion back.
            batch.truth.push_back({i, b, t.x, t.y, t.z});
        }
    }
    return batch;
}

std::string TruthCsv(const std::vector<TruthRow>& truth) {
    std::string out = "image,bead,x,y,z\n";
    char line[128];
    for (const TruthRow& t : truth) {
        // The size limit makes snprintf cut an overlong line short instead of writing past the
        // buffer.
        std::snprintf(line, sizeof line, "%d,%d,%.6f,%.6f,%.6f\n", t.image, t.bead, t.x, t.y, t.z);
        out += line;
    }
    return out;
}

}  // namespace synth
