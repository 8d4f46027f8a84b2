// Accuracy of Vandrel on beads of the synthetic model: X and Y of noiseless beads over a whole
// pixel of offsets from their rough positions, and Z against tables built from a Z-stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "beadmodel.h"
#include "calibtables.h"
#include "flat_tables.h"
#include "vandrelbatch.h"

namespace {

// Offsets spread over a whole pixel: -0.5 .. 0.5 in steps of 0.2.
constexpr int kSteps = 6;
// The step is fixed at 0.2, so the range closes at +0.5 only while kSteps is 6: k = 0 gives -0.5,
// k = 5 gives 0.5.
double Offset(int k) { return -0.5 + 0.2 * k; }

struct LateralCase {
    int cross, crossthickness;
    double bound;  // px, just above what the algorithm itself leaves with this model
};

class LateralAccuracy : public testing::TestWithParam<LateralCase> {};

TEST_P(LateralAccuracy, NoiselessBeadsOverAWholePixelOfOffsets) {
    const LateralCase c = GetParam();
    // Eight pixels are left on each side of the cross: a cross of 32 gives an image of 48 with its
    // centre at 24.
    const int size = c.cross + 16, centre = size / 2;
    synth::BeadParams p;
    p.photons = 0;
    std::mt19937_64 rng(1);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < kSteps * kSteps; ++i) {
        // The x offset runs fastest: i = 8 has x step 2 (-0.1) and y step 1 (-0.3). The loop that
        // reads the results back must use the same order.
        const synth::Bead bead{centre + Offset(i % kSteps), centre + Offset(i / kSteps), 10.0};
        const std::vector<uint8_t> img = synth::Render(p, size, size, {bead}, rng);
        pixels.insert(pixels.end(), img.begin(), img.end());
    }
    // Each image holds one bead, and the rough position handed over is the same whole pixel every
    // time, so the offset is entirely left for the tracker to find. Only X and Y are read back.
    HostBatch batch({centre}, {centre}, kSteps * kSteps, size, size, pixels,
                    {FlatTables(c.cross, 5, 0)}, c.cross, c.crossthickness);
    batch.Call();
    double worst = 0;
    std::printf("cross %d thickness %d, error by x offset (mean |dx|, mean |dy| over y offsets):", c.cross,
                c.crossthickness);
    for (int kx = 0; kx < kSteps; ++kx) {
        double sx = 0, sy = 0;
        for (int ky = 0; ky < kSteps; ++ky) {
            // Inverts the rendering order, in which x is the remainder and y the quotient of i by
            // kSteps.
            const int i = ky * kSteps + kx;
            const double dx = batch.X(i, 0) - (centre + Offset(kx));
            const double dy = batch.Y(i, 0) - (centre + Offset(ky));
            sx += std::fabs(dx) / kSteps;
            sy += std::fabs(dy) / kSteps;
            // The bound applies to this single largest error over both axes and all offsets; the
            // means are only printed.
            worst = std::max({worst, std::fabs(dx), std::fabs(dy)});
        }
        std::printf(" %+.1f: %.4f %.4f;", Offset(kx), sx, sy);
    }
    std::printf(" largest %.4f px\n", worst);
    EXPECT_LT(worst, c.bound);
}

INSTANTIATE_TEST_SUITE_P(Synthetic, LateralAccuracy,
                         testing::Values(LateralCase{32, 1, 0.03}, LateralCase{32, 3, 0.03},
                                         LateralCase{64, 1, 0.015}, LateralCase{64, 3, 0.015},
                                         LateralCase{128, 1, 0.02}, LateralCase{128, 3, 0.02}));

// Beads of one kind tracked with tables built for Vandrel from a noiseless Z-stack.
class AxialAccuracy : public testing::Test {
protected:
    static constexpr int kCross = 64, kTile = 80, kCentre = 40;

    // Runs once before the suite's first test. The tests share these tables and pass on copies,
    // altered where needed. The beads must be rendered with the same range_, or their slice
    // numbers would not match the table rows.
    static void SetUpTestSuite() {
        // The innermost radii hold few pixels, whose binning changes most with the bead's
        // sub-pixel position: leaving six out keeps that change out of Z.
        tables_ = synth::VandrelCalibration(synth::ModelTables({}, range_, kTile, kCross, 6));
    }

    // A bead's true place: x and y in pixels from its tile's centre, and a fractional slice number
    // of range_.
    struct Truth {
        double x, y, slice;
    };
    // While Track runs, x, y and z hold sums of squared errors; they become RMS values only at its
    // end. worstZ is the largest absolute error throughout.
    struct Errors {
        double x = 0, y = 0, z = 0, worstZ = 0;
        int tracked = 0;
    };

    // Beads tiled perRow to a row, each rendered in its own tile of the images.
    struct Tiles {
        // The size of one image; pixels holds the images one after another. x and y have one entry
        // per bead, shared by all images, since a bead keeps its tile from image to image.
        int rows = 0, cols = 0;
        std::vector<int32_t> x, y;
        std::vector<uint8_t> pixels;
    };
    // truth lists all beads of image 0, then those of image 1, and so on. Its length must be a
    // multiple of images, because the division below drops a remainder.
    static Tiles Render(const std::vector<Truth>& truth, int images, int perRow, double photons,
                        uint64_t seed) {
        const int beads = static_cast<int>(truth.size()) / images;
        Tiles t;
        // Rounds up, so that a partly filled last row still gets its tiles: 7 beads at 3 per row
        // need 3 rows, 240 pixels.
        t.rows = kTile * ((beads + perRow - 1) / perRow);
        t.cols = kTile * perRow;
        synth::BeadParams p;
        p.photons = photons;
        std::mt19937_64 rng(seed);
        t.pixels.resize(static_cast<std::size_t>(images) * t.rows * t.cols);
        for (int b = 0; b < beads; ++b) {
            // With 10 per row, bead 13 is in column 3 of tile row 1, so its rough position is x =
            // 280, y = 120.
            t.x.push_back(kTile * (b % perRow) + kCentre);
            t.y.push_back(kTile * (b / perRow) + kCentre);
        }
        for (int i = 0; i < images; ++i)
            for (int b = 0; b < beads; ++b) {
                const Truth& u = truth[static_cast<std::size_t>(i) * beads + b];
                // One generator serves all tiles in turn, so with noise on, a bead's pixels depend
                // on the seed and on the tiles rendered before it.
                const std::vector<uint8_t> tile = synth::Render(
                    p, kTile, kTile, {{kCentre + u.x, kCentre + u.y, synth::ZOfSlice(range_, u.slice)}}, rng);
                // Copies the tile row by row, as the image's rows are longer than the tile's.
                // Taking kCentre off the rough position gives the tile's top left corner: (240,
                // 80) for bead 13 above.
                for (int r = 0; r < kTile; ++r)
                    std::copy_n(&tile[static_cast<std::size_t>(r) * kTile], kTile,
                                &t.pixels[(static_cast<std::size_t>(i) * t.rows + t.y[b] - kCentre + r) * t.cols +
                                          t.x[b] - kCentre]);
            }
        return t;
    }

    // Tracks the beads with the suite's tables; RMS errors.
    static Errors Track(const std::vector<Truth>& truth, int images, int perRow, double photons,
                        uint64_t seed) {
        const int beads = static_cast<int>(truth.size()) / images;
        const Tiles t = Render(truth, images, perRow, photons, seed);
        // Inside the loop below, t names a Truth and hides the Tiles, so the rough positions are
        // reached through these references.
        const std::vector<int32_t>& x = t.x;
        const std::vector<int32_t>& y = t.y;
        HostBatch batch(t.x, t.y, images, t.rows, t.cols, t.pixels,
                        std::vector<VandrelTables>(beads, tables_), kCross, 1);
        batch.Call();
        Errors e;
        for (int i = 0; i < images; ++i)
            for (int b = 0; b < beads; ++b) {
                const Truth& t = truth[static_cast<std::size_t>(i) * beads + b];
                const double dx = batch.X(i, b) - (x[b] + t.x), dy = batch.Y(i, b) - (y[b] + t.y);
                // Z is compared directly with the slice number: it counts rows of the bead's
                // tables, fractions included.
                const double dz = batch.Z(i, b) - t.slice;
                e.x += dx * dx;
                e.y += dy * dy;
                e.z += dz * dz;
                e.worstZ = std::max(e.worstZ, std::fabs(dz));
                ++e.tracked;
            }
        e.x = std::sqrt(e.x / e.tracked);
        e.y = std::sqrt(e.y / e.tracked);
        e.z = std::sqrt(e.z / e.tracked);
        return e;
    }

    // A negative slice asks for a random one for each bead, kept at least three slices from the
    // range's ends; any other value is used for all beads. The braces fix the order of the draws
    // as x, y, slice, so a seed gives the same list.
    static std::vector<Truth> RandomTruth(int n, double slice, uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> offset(-0.5, 0.5), slices(3.0, range_.slices - 4.0);
        std::vector<Truth> truth;
        for (int k = 0; k < n; ++k) truth.push_back({offset(rng), offset(rng), slice < 0 ? slices(rng) : slice});
        return truth;
    }

    static inline synth::ZRange range_;
    static inline VandrelTables tables_;
};

TEST_F(AxialAccuracy, NoiselessBeadsBetweenSlicesGiveZWithinFiveHundredthsOfASlice) {
    // As many images as entries, with one bead in each. The offsets reach the half-pixel corners,
    // and the slices come close to both ends of the tables.
    const std::vector<Truth> truth = {{0.3, -0.2, 2.5},  {-0.45, 0.1, 10.3}, {0.0, 0.0, 25.5},
                                      {0.2, 0.4, 50.75}, {-0.1, -0.3, 70.2}, {0.5, -0.5, 90.5},
                                      {0.25, 0.05, 96.4}};
    const Errors e = Track(truth, static_cast<int>(truth.size()), 1, 0, 5);
    std::printf("noiseless: RMS x %.4f px, y %.4f px, z %.4f slices, largest z error %.4f\n", e.x, e.y, e.z,
                e.worstZ);
    EXPECT_LT(e.worstZ, 0.05);
}

// Rows first .. first + count - 1 of the tables, with `wider` unused columns added to the
// amplitudes and corkscrews and `longer` unused weights to the band-pass.
VandrelTables Part(const VandrelTables& t, int first, int count, int wider, int longer) {
    // Rows first to first + count - 1 must exist in t. The new column count is taken from RealCol
    // while the rows are copied by AmpCol and CorkCol, so the three must be equal in t for the
    // sizes to agree with the data.
    VandrelTables c = t;
    c.RealRow = c.AmpRow = c.CorkRow = count;
    c.AmpCol = c.CorkCol = t.RealCol + wider;
    c.Real.assign(t.Real.begin() + first * t.RealCol, t.Real.begin() + (first + count) * t.RealCol);
    c.amplitudes.clear();
    c.corkscrews.clear();
    for (int s = first; s < first + count; ++s) {
        const auto amp = t.amplitudes.begin() + s * t.AmpCol;
        c.amplitudes.insert(c.amplitudes.end(), amp, amp + t.AmpCol);
        c.amplitudes.insert(c.amplitudes.end(), wider, 1.0f);
        // A corkscrew entry takes two floats per column, hence the factor 2 in the offset, the
        // length and the filler.
        const auto cork = t.corkscrews.begin() + 2 * s * t.CorkCol;
        c.corkscrews.insert(c.corkscrews.end(), cork, cork + 2 * t.CorkCol);
        c.corkscrews.insert(c.corkscrews.end(), 2 * wider, 1.0f);
    }
    c.cosband.insert(c.cosband.end(), longer, 1.0f);
    return c;
}

TEST_F(AxialAccuracy, BeadsWithTablesOfDifferentSizesAreEachMeasuredWithTheirOwn) {
    const std::vector<Truth> truth = {{0.1, -0.2, 50.3}, {-0.3, 0.2, 40.6}, {0.2, 0.1, 61.4}};
    const Tiles t = Render(truth, 1, 3, 0, 7);
    // Z counts from the first row of the bead's own tables, so cutting 30 rows off the front turns
    // 50.3 into 20.3, and cutting 20 turns 61.4 into 41.4. A bead measured with a neighbour's
    // tables would miss by many slices.
    const std::vector<VandrelTables> tables = {Part(tables_, 30, 50, 3, 0), tables_,
                                                 Part(tables_, 20, 70, 0, 9)};
    HostBatch mixed(t.x, t.y, 1, t.rows, t.cols, t.pixels, tables, kCross, 1);
    mixed.Call();
    EXPECT_NEAR(mixed.Z(0, 0), 50.3 - 30, 0.05);
    EXPECT_NEAR(mixed.Z(0, 1), 40.6, 0.05);
    EXPECT_NEAR(mixed.Z(0, 2), 61.4 - 20, 0.05);
    // Each bead alone, with only its own tables on the device, gives the same Z (up to the
    // rounding of transforms batched differently).
    for (int b = 0; b < 3; ++b) {
        std::vector<uint8_t> tile;
        for (int r = 0; r < kTile; ++r) {
            // The three beads lie in a single row of tiles, so bead b's tile starts b * kTile
            // columns in and needs no row offset.
            const auto row = t.pixels.begin() + static_cast<std::ptrdiff_t>(r) * t.cols + b * kTile;
            tile.insert(tile.end(), row, row + kTile);
        }
        HostBatch alone({kCentre}, {kCentre}, 1, kTile, kTile, tile, {tables[b]}, kCross, 1);
        alone.Call();
        EXPECT_NEAR(alone.Z(0, 0), mixed.Z(0, b), 1e-3) << "bead " << b;
    }
}

// The tables with `before` rows put in front that no profile comes near.
VandrelTables Padded(const VandrelTables& t, int before) {
    // The filler goes in front, so old row s becomes row s + before and the expected Z grows by
    // the same amount. The profile value 1e6 keeps the added rows from being the best match; their
    // amplitudes and corkscrews are mere filler.
    VandrelTables c = t;
    c.RealRow = c.AmpRow = c.CorkRow = t.RealRow + before;
    c.Real.insert(c.Real.begin(), static_cast<std::size_t>(before) * t.RealCol, 1e6f);
    c.amplitudes.insert(c.amplitudes.begin(), static_cast<std::size_t>(before) * t.AmpCol, 1.0f);
    c.corkscrews.insert(c.corkscrews.begin(), 2 * static_cast<std::size_t>(before) * t.CorkCol, 1.0f);
    return c;
}

TEST_F(AxialAccuracy, TablesOfAThousandSlicesBesideSmallOnesArePackedAndRead) {
    const std::vector<Truth> truth = {{0.1, -0.2, 50.3}, {-0.3, 0.2, 40.6}, {0.2, 0.1, 61.4}, {0.0, 0.3, 30.2}};
    const Tiles t = Render(truth, 1, 4, 0, 8);
    // Large and small tables alternate, so a wrong start or row count for one bead would show in
    // its Z. Bead 0 should read 950.3 and bead 1, whose tables begin at row 30, 10.6.
    const std::vector<VandrelTables> tables = {Padded(tables_, 900), Part(tables_, 30, 50, 3, 0),
                                                 Padded(tables_, 900), tables_};
    HostBatch mixed(t.x, t.y, 1, t.rows, t.cols, t.pixels, tables, kCross, 1);
    mixed.Call();
    EXPECT_NEAR(mixed.Z(0, 0), 50.3 + 900, 0.05);
    EXPECT_NEAR(mixed.Z(0, 1), 40.6 - 30, 0.05);
    EXPECT_NEAR(mixed.Z(0, 2), 61.4 + 900, 0.05);
    EXPECT_NEAR(mixed.Z(0, 3), 30.2, 0.05);
}

TEST_F(AxialAccuracy, ShotNoiseOverAThousandBeads) {
    // The 1000 beads make 10 images of 100, each 800 by 800 pixels. The -1 spreads them over
    // random slices. The other two runs hold the slice fixed, on a table row and midway between
    // two, to show whether Z suffers between rows.
    const Errors all = Track(RandomTruth(1000, -1, 11), 10, 10, synth::BeadParams{}.photons, 12);
    const Errors onSlice = Track(RandomTruth(200, 40.0, 13), 2, 10, synth::BeadParams{}.photons, 14);
    const Errors halfway = Track(RandomTruth(200, 40.5, 15), 2, 10, synth::BeadParams{}.photons, 16);
    for (auto [name, e] : {std::pair{"1000 beads", all}, {"on slice 40", onSlice}, {"at slice 40.5", halfway}})
        std::printf("%d photons, %s: RMS x %.4f px, y %.4f px, z %.4f slices (largest z error %.3f)\n",
                    static_cast<int>(synth::BeadParams{}.photons), name, e.x, e.y, e.z, e.worstZ);
    // Only the run over random slices is held to bounds; the two at fixed slices are printed for
    // comparison.
    EXPECT_LT(all.x, 0.08);
    EXPECT_LT(all.y, 0.08);
    EXPECT_LT(all.z, 0.15);
}

}  // namespace
