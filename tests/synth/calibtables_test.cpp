// The calibration-table builder: band-pass shape, table shapes and blocks, the filtered
// profiles against a direct DFT, and Z from library Kestrum with the tables.
#include "calibtables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "kestrum.h"

namespace {

using synth::CalibSettings;
using synth::CalibTables;
using synth::Tracker;
using cd = std::complex<double>;

// Side of the square test images. The rough centre is 48, so the widest window used on an image,
// 64, reaches 32 pixels each way and stays inside.
constexpr int kSize = 96;

synth::BeadParams Noiseless() {
    synth::BeadParams p;
    p.photons = 0;
    return p;
}

// A noiseless stack of one bead, off the pixel grid by default so that the centre has to be found
// to a fraction of a pixel.
synth::ZStack Stack(int slices, double x = 48.3, double y = 47.6) {
    synth::ZRange range;
    range.slices = slices;
    // The step grows as the slices get fewer, so a short stack spans about the same heights: 100
    // slices keep the default step, 5 slices take steps 20 times as large.
    range.dz = synth::ZRange{}.dz * 100 / slices;
    std::mt19937_64 rng(5);
    return synth::SimulateZStack(Noiseless(), range, kSize, kSize, x, y, rng);
}

// The rough centre is the whole pixel 48, 48, not the bead's 48.3, 47.6. The band has to be built
// from the same cross as the window, because the builder refuses a band whose length is not cross
// - 1.
CalibSettings Settings(int cross, int forgetradius, Tracker tracker) {
    CalibSettings s;
    s.x = kSize / 2;
    s.y = kSize / 2;
    s.cross = cross;
    s.forgetradius = forgetradius;
    s.tracker = tracker;
    s.bandpass = synth::RingBandPass(cross, synth::BeadParams{}.wavelength);
    return s;
}

TEST(BandPass, IsZeroAtTheMeanAndOnNegativeFrequencies) {
    for (int cross : {64, 33, 32, 128}) {
        const std::vector<double> w = synth::RingBandPass(cross, 5.0);
        // The filter works on cross - 1 points, one weight per DFT bin.
        const int n = cross - 1;
        ASSERT_EQ(w.size(), size_t(n));
        EXPECT_EQ(w[0], 0.0) << cross;
        // Bins above n / 2 hold the negative frequencies. Leaving them at zero is what makes the
        // filtered profile complex, and so gives it a phase that can follow the height.
        for (int k = n / 2 + 1; k < n; ++k) EXPECT_EQ(w[k], 0.0) << cross << " bin " << k;
        const int peak = int(std::max_element(w.begin(), w.end()) - w.begin());
        // A period of 5 pixels over n points falls at bin n / 5, for cross 64 at 63 / 5 = 12.6.
        // The peak lies between two bins, so the largest weight may be slightly below 1.
        EXPECT_NEAR(peak, n / 5.0, 1.0) << cross;
        EXPECT_NEAR(w[peak], 1.0, 0.05) << cross;
        for (double v : w) EXPECT_TRUE(v >= 0 && v <= 1) << cross;
    }
}

// The weight is (1 + cos(pi * (k - 10) / 4)) / 2 within 4 bins of bin 10, and zero outside. Bin 9
// gives (1 + 0.7071) / 2 = 0.8536, bin 8 gives 0.5 and bin 6 reaches 0.
TEST(BandPass, IsARaisedCosineOverItsBand) {
    const std::vector<double> w = synth::BandPass(64, 10, 4);
    const double expected[] = {0,   0,         0, 0,         0,   0,         0, 0.1464466,
                               0.5, 0.8535534, 1, 0.8535534, 0.5, 0.1464466, 0, 0};
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(w[k], expected[k], 1e-6) << k;
    EXPECT_THROW(synth::BandPass(3, 1, 1), std::invalid_argument);
    EXPECT_THROW(synth::BandPass(64, 10, 0), std::invalid_argument);
}

struct ShapeCase {
    int cross, forgetradius;
    Tracker tracker;
};

// Checks the single-precision blocks for Vandrel. The record is read through its handles while vb
// is still in scope.
void ExpectVandrelBlocks(const CalibTables& t, int forgetradius) {
    const size_t n = size_t(t.slices * t.radii);
    synth::VandrelTableBlocks vb = synth::MakeVandrelBlocks(synth::VandrelCalibration(t));
    const CalibrationRecord rec = synth::VandrelRecord(vb, forgetradius);
    EXPECT_EQ(rec.forgetradius, forgetradius);
    EXPECT_EQ(ah_dim(*rec.cosband, 0), t.cross - 1);
    for (const void* block :
         {static_cast<const void*>(*rec.amplitudes), static_cast<const void*>(*rec.corkscrews),
          static_cast<const void*>(*rec.Real)}) {
        EXPECT_EQ(ah_dim(block, 0), t.slices);
        EXPECT_EQ(ah_dim(block, 1), t.radii);
    }
    // The offset of element n, one past the last, is the size of the whole block, so this catches
    // both missing and surplus bytes. A corkscrew takes 8 bytes, two floats; a Real element takes
    // 4.
    EXPECT_EQ(vb.corkscrews.bytes.size(), ah_offset(2, n, 8));
    EXPECT_EQ(vb.Real.bytes.size(), ah_offset(2, n, 4));
    float cork[2];
    // The last element is the one to go wrong first if the row length or the element size is off.
    // The tables hold doubles, so the expected values are narrowed to float before comparing.
    ah_get(*rec.corkscrews, 2, n - 1, cork, sizeof cork, 1);
    EXPECT_FLOAT_EQ(cork[0], float(t.corkscrews.back().real()));
    EXPECT_FLOAT_EQ(cork[1], float(t.corkscrews.back().imag()));
}

// Checks the double-precision blocks for Kestrum, where band and corkscrews are both complex at 16
// bytes an element.
void ExpectKestrumBlocks(const CalibTables& t, int forgetradius) {
    synth::KestrumTableBlocks kb = synth::MakeKestrumBlocks(t);
    XYZTrackInData in{};
    synth::SetKestrumTables(kb, forgetradius, in);
    EXPECT_EQ(in.forgetradius, forgetradius);
    EXPECT_EQ(ah_dim(*in.bandpass, 0), t.cross - 1);
    EXPECT_EQ(kb.bandpass.bytes.size(), ah_offset(1, size_t(t.cross - 1), 16));
    EXPECT_EQ(kb.corkscrews.bytes.size(), ah_offset(2, size_t(t.slices * t.radii), 16));
    EXPECT_EQ(ah_dim(*in.Real, 0), t.slices);
    EXPECT_EQ(ah_dim(*in.Real, 1), t.radii);
    EXPECT_EQ(ah_dim(*in.amplitudes, 0), t.slices);
    EXPECT_EQ(ah_dim(*in.corkscrews, 1), t.radii);
    double band[2];
    ah_get(*in.bandpass, 1, 5, band, sizeof band, 1);
    // Nothing is narrowed here, so the weight must match exactly. The band is real, hence the zero
    // imaginary part.
    EXPECT_EQ(band[0], t.bandpass[5]);
    EXPECT_EQ(band[1], 0.0);
}

class TableShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TableShapes, TablesAndBlocksHaveOneRowPerSliceAndOneColumnPerRadius) {
    const ShapeCase c = GetParam();
    // Columns run over the radii from forgetradius up to cross / 2 - 1. The integer division
    // matters for odd widths: cross 33 with forgetradius 3 gives 16 - 3 = 13.
    const int slices = 7, k = c.cross / 2 - c.forgetradius;
    const CalibTables t =
        synth::BuildCalibTables(Stack(slices), Settings(c.cross, c.forgetradius, c.tracker));
    EXPECT_EQ(t.slices, slices);
    EXPECT_EQ(t.radii, k);
    EXPECT_EQ(t.Real.size(), size_t(slices * k));
    EXPECT_EQ(t.amplitudes.size(), size_t(slices * k));
    EXPECT_EQ(t.corkscrews.size(), size_t(slices * k));
    EXPECT_EQ(t.bandpass.size(), size_t(c.cross - 1));

    // Tables are scaled and laid out for one tracker, so the other tracker's conversion has to
    // refuse them.
    if (c.tracker == Tracker::Vandrel) {
        ExpectVandrelBlocks(t, c.forgetradius);
        EXPECT_THROW(synth::MakeKestrumBlocks(t), std::invalid_argument);
    } else {
        ExpectKestrumBlocks(t, c.forgetradius);
        EXPECT_THROW(synth::VandrelCalibration(t), std::invalid_argument);
    }
}

// The cases cover a full-width row (forgetradius 0), an odd cross, and the narrowest table, 32 -
// 31 = 1 column.
INSTANTIATE_TEST_SUITE_P(Builder, TableShapes,
                         ::testing::Values(ShapeCase{64, 2, Tracker::Vandrel},
                                           ShapeCase{32, 0, Tracker::Kestrum},
                                           ShapeCase{33, 3, Tracker::Vandrel},
                                           ShapeCase{64, 31, Tracker::Kestrum}));

// The filter written out as direct sums: mirror, DFT, weights, inverse DFT, rescale, left half.
std::vector<cd> DirectFilter(const std::vector<double>& profile, int cross, int forgetradius,
                             const std::vector<double>& w, double scale) {
    const int r = cross / 2, n = cross - 1;
    std::vector<cd> a(n, 0.0), spectrum(n, 0.0), back(n, 0.0);
    // The profile is mirrored about index r - 1, with radius 0 written once. For cross 64 this
    // fills all 63 points; for cross 33 it fills 0 to 30 of 32, and the last point stays zero.
    for (int s = 0; s < r; ++s) a[r - 1 + s] = a[r - 1 - s] = profile[s];
    for (int k = 0; k < n; ++k)
        for (int m = 0; m < n; ++m) spectrum[k] += a[m] * std::polar(1.0, -2 * std::numbers::pi * k * m / n);
    // The inverse sum carries no 1 / n; the division by scale below stands in for it.
    for (int m = 0; m < n; ++m)
        for (int k = 0; k < n; ++k)
            back[m] += w[k] * spectrum[k] * std::polar(1.0, 2 * std::numbers::pi * k * m / n);
    std::vector<cd> out;
    // Starts at radius forgetradius and walks outwards through the left half: for cross 64 and
    // forgetradius 2, from index 29 down to 0. The input is symmetric and the weights are real, so
    // the conjugate of a left value equals the right value at the same radius.
    for (int j = 0; j < r - forgetradius; ++j)
        out.push_back(std::conj(back[r - 1 - forgetradius - j]) / scale);
    return out;
}

class FilteredRows : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FilteredRows, RowOfSliceIsTheFilteredRadialProfileOfThatSlice) {
    const ShapeCase c = GetParam();
    const synth::ZStack stack = Stack(5);
    const CalibSettings s = Settings(c.cross, c.forgetradius, c.tracker);
    const CalibTables t = synth::BuildCalibTables(stack, s);
    // Vandrel's tables use the true inverse, divided by the cross - 1 points, while Kestrum's
    // divide by cross. At cross 64 the same profile is therefore 63 / 64 as large in Kestrum's
    // tables.
    const double scale = c.tracker == Tracker::Vandrel ? c.cross - 1 : c.cross;
    for (int slice = 0; slice < t.slices; ++slice) {
        synth::HostBlock image = synth::DoubleImageBlock(kSize, kSize, stack.slices[slice]);
        const int r = c.cross / 2;
        synth::HostBlock prof = synth::MakeBlock<double>({r}, std::vector<double>(r, 0.0));
        double x, y;
        // The profile comes from the library's own Calibration, started at the same rough centre
        // as the builder. That is why the centres are compared for exact equality, and only the
        // filter is checked to a tolerance.
        Calibration(s.x, s.y, c.cross, s.crossthickness, synth::Handle<Array2d>(image), &x, &y,
                    synth::Handle<Array1d>(prof));
        EXPECT_EQ(t.xcentre[slice], x);
        EXPECT_EQ(t.ycentre[slice], y);
        const std::vector<cd> expected = DirectFilter(synth::BlockElements<double>(prof, 1, 0, r), c.cross,
                                                      c.forgetradius, s.bandpass, scale);
        for (int j = 0; j < t.radii; ++j) {
            // Tables are stored slice by slice, with the radii of a slice next to each other.
            const size_t e = size_t(slice * t.radii + j);
            ASSERT_NEAR(t.Real[e], expected[j].real(), 1e-9) << slice << ", " << j;
            ASSERT_NEAR(t.corkscrews[e].real(), expected[j].real(), 1e-9) << slice << ", " << j;
            ASSERT_NEAR(t.corkscrews[e].imag(), expected[j].imag(), 1e-9) << slice << ", " << j;
            ASSERT_NEAR(t.amplitudes[e], std::abs(expected[j]), 1e-9) << slice << ", " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, FilteredRows,
                         ::testing::Values(ShapeCase{64, 2, Tracker::Vandrel},
                                           ShapeCase{64, 2, Tracker::Kestrum},
                                           ShapeCase{33, 1, Tracker::Kestrum}));

// The one-sided band makes the profile complex, and its phase moves from slice to slice.
TEST(Builder, FilteredPhaseAdvancesWithHeight) {
    const CalibTables t = synth::BuildCalibTables(Stack(100), Settings(64, 2, Tracker::Vandrel));
    for (int slice = 1; slice < t.slices; ++slice) {
        double mean = 0;
        for (int j = 0; j < t.radii; ++j) {
            const size_t e = size_t(slice * t.radii + j);
            // The argument of the ratio is the phase step itself, already wrapped to within pi.
            // Subtracting two separate arguments could jump by 2 pi. The divisor is the same
            // radius one slice earlier.
            mean += std::arg(t.corkscrews[e] / t.corkscrews[e - size_t(t.radii)]);
        }
        mean /= t.radii;
        // The phase has to fall at every slice, or two heights could look alike, and by less than
        // 1 radian, well short of where a step becomes ambiguous.
        EXPECT_LT(mean, -0.02) << slice;
        EXPECT_GT(mean, -1.0) << slice;
    }
}

TEST(Builder, RejectsInconsistentSettings) {
    const synth::ZStack stack = Stack(3);
    CalibSettings s = Settings(64, 2, Tracker::Vandrel);
    s.bandpass.pop_back();
    EXPECT_THROW(synth::BuildCalibTables(stack, s), std::invalid_argument);
    // A forgetradius of 32 leaves 32 - 32 = 0 columns.
    s = Settings(64, 32, Tracker::Vandrel);
    EXPECT_THROW(synth::BuildCalibTables(stack, s), std::invalid_argument);
    s = Settings(64, -1, Tracker::Kestrum);
    EXPECT_THROW(synth::BuildCalibTables(stack, s), std::invalid_argument);
    synth::ZStack bad = stack;
    // One slice lacks a single pixel, so it no longer matches the image size.
    bad.slices[1].pop_back();
    EXPECT_THROW(synth::BuildCalibTables(bad, Settings(64, 2, Tracker::Vandrel)), std::invalid_argument);
    s = Settings(64, 2, Tracker::Vandrel);
    // A window reaching 32 pixels left of column 10 leaves the image. This surfaces as a
    // runtime_error, unlike the bad settings above.
    s.x = 10;
    EXPECT_THROW(synth::BuildCalibTables(stack, s), std::runtime_error);
}

// Z from library Kestrum with Kestrum tables, for beads at slice heights (at the stack's own
// sub-pixel position) and between slices (elsewhere).
TEST(Builder, KestrumWithTheTablesFindsTheBeadsHeight) {
    const synth::ZRange range;
    const synth::ZStack stack = Stack(range.slices);
    const CalibSettings s = Settings(64, 2, Tracker::Kestrum);
    const CalibTables t = synth::BuildCalibTables(stack, s);
    synth::KestrumTableBlocks blocks = synth::MakeKestrumBlocks(t);
    struct Case {
        double slice, x, y, tolerance;
    };
    const Case cases[] = {{3, 48.3, 47.6, 0.02},   {40, 48.3, 47.6, 0.02},   {96, 48.3, 47.6, 0.02},
                          {10.5, 47.8, 48.2, 0.1}, {55.25, 48.6, 47.9, 0.1}, {88.7, 47.5, 48.4, 0.1}};
    for (const Case& c : cases) {
        const synth::BeadParams p = Noiseless();
        std::mt19937_64 rng(1);
        // Render yields whole grey levels, so the image carries rounding error even without shot
        // noise.
        synth::HostBlock image = synth::DoubleImageBlock(
            kSize, kSize,
            synth::ToDouble(
                synth::Render(p, kSize, kSize, {{c.x, c.y, synth::ZOfSlice(range, c.slice)}}, rng)));
        XYZTrackInData in{};
        in.x = s.x;
        in.y = s.y;
        in.cross = s.cross;
        in.crossthickness = s.crossthickness;
        in.image = synth::Handle<Array2d>(image);
        synth::SetKestrumTables(blocks, s.forgetradius, in);
        // The index starts outside the accepted range of every case, so an output that is never
        // written fails the test.
        int32_t index = -1;
        double x = 0, y = 0, z = 0;
        Kestrum(in, XYZTrackOutData{&index, &x, &y, &z});
        // Z is returned in slices, not in the bead model's height units, so it is compared with
        // c.slice directly.
        EXPECT_NEAR(z, c.slice, c.tolerance) << c.slice;
        EXPECT_NEAR(index, c.slice, 1.0) << c.slice;
        EXPECT_NEAR(x, c.x, 0.1) << c.slice;
        EXPECT_NEAR(y, c.y, 0.1) << c.slice;
    }
}

}  // namespace
