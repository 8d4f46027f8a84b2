// Kestrum at the library boundary: Z against calibration tables, the outputs it writes, its
// agreement with Calibration, inputs that do not fit, and calls from many threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "axial.h"
#include "beads.h"

using namespace kestrumtest;

// No bead lies half-way between two slices, where both rows are about as near.
TEST(Kestrum, FindsTheSliceOfTheBead) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    // Slices 5.6 and 7.3 tell rounding from truncation: the index must be 6 and 7 while Z keeps
    // the fraction. Slices 0 and 11 are the end rows, where five rows centred on the bead would
    // leave the table.
    for (double slice : {0.0, 1.0, 3.0, 5.6, 7.0, 7.3, 10.0, 11.0}) {
        HostBlock image = SliceImage(shape, slice);
        const TrackResult r = Track(TrackInput(image, tables, shape.x, shape.y, shape));
        EXPECT_EQ(r.index, int(std::lround(slice))) << slice;
        EXPECT_NEAR(r.z, slice, 0.02) << slice;
        EXPECT_NEAR(r.x, shape.cx, 0.05);
        EXPECT_NEAR(r.y, shape.cy, 0.05);
    }
}

// Kestrum and Calibration see the same X and Y, and Kestrum's index and Z follow from the
// profile that Calibration returns.
TEST(Kestrum, StartsItsZFromTheCalibrationProfile) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    // Slice 5.5 is allowed here although two rows are then about equally near, because the
    // expected index is recomputed from the same profile instead of being rounded from the slice.
    for (const synth::Bead& bead :
         {BeadAtSlice(shape, 34.6, 35.4, 5.5), BeadAtSlice(shape, 35.45, 34.9, 2.2)}) {
        HostBlock image = BeadImage(shape.size, shape.size, {bead});
        const XYZTrackInData in = TrackInput(image, tables, shape.x, shape.y, shape);
        const TrackResult t = Track(in);
        // With cross 32 and forgetradius 2 the profile has r = 16 samples, and k = 14 of them
        // remain once the innermost ones are dropped. The tables hold k values per row.
        const int r = shape.cross / 2, k = r - shape.forgetradius;
        HostBlock profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
        double x, y;
        Calibration(shape.x, shape.y, shape.cross, shape.thickness, in.image, &x, &y,
                    Handle<Array1d>(profile));
        // Exact equality is intended: both routes must run the same arithmetic on the same image,
        // so even a difference in the last bit fails.
        EXPECT_EQ(x, t.x);
        EXPECT_EQ(y, t.y);
        const std::vector<double> p = ProfileOf(profile, r);
        std::vector<double> re(static_cast<size_t>(k));
        std::vector<Cplx> z(static_cast<size_t>(k));
        // The filter takes all r profile samples but fills only k entries in each output. The real
        // row then selects the index, and the complex row supplies the phases.
        kestrum::FilterRadialProfile(shape.cross, shape.forgetradius, p.data(), re.data(), z.data(),
                                     in.bandpass);
        const int index = kestrum::NearestRealRow(re.data(), in.Real);
        // The window centre is kept apart from the index because five rows must fit in the table
        // around it. Near an end the two can differ, so Z has to be counted from the centre and
        // not from the index.
        const int centre = kestrum::PhaseWindowCentre(index, shape.slices);
        double phases[5];
        kestrum::RowPhaseDifferences(shape.cross, shape.forgetradius, centre, phases,
                                     in.amplitudes, z.data(), in.corkscrews);
        EXPECT_EQ(t.index, index);
        EXPECT_EQ(t.z, kestrum::ZFromPhases(centre, phases));
    }
}

// The outputs sit inside one buffer of marked bytes; the call changes exactly their bytes and
// none of its inputs.
TEST(Kestrum, WritesExactlyItsFourOutputs) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    HostBlock image = SliceImage(shape, 4.4);
    // These copies must be taken before the call, as they are the reference for the input
    // comparisons at the end.
    const std::vector<unsigned char> before[] = {image.bytes, tables.Real.bytes,
                                                 tables.amplitudes.bytes, tables.bandpass.bytes,
                                                 tables.corkscrews.bytes};
    // The base is aligned to 8, so offset 12 suits the int32_t and offsets 24, 48 and 80 suit the
    // doubles. Keep that when moving an output.
    alignas(8) unsigned char buffer[96];
    std::memset(buffer, 0xA5, sizeof buffer);
    // Every output has marked bytes on both sides. The index takes bytes 12 to 15, for example,
    // and X starts at 24, so a write of 8 bytes for the index would show in bytes 16 to 19.
    const size_t at[4] = {12, 24, 48, 80}, size[4] = {4, 8, 8, 8};
    const XYZTrackInData in = TrackInput(image, tables, shape.x, shape.y, shape);
    Kestrum(in, XYZTrackOutData{reinterpret_cast<int32_t*>(buffer + at[0]),
                                reinterpret_cast<double*>(buffer + at[1]),
                                reinterpret_cast<double*>(buffer + at[2]),
                                reinterpret_cast<double*>(buffer + at[3])});
    for (size_t b = 0; b < sizeof buffer; ++b) {
        bool output = false;
        for (int o = 0; o < 4; ++o) output = output || (b >= at[o] && b < at[o] + size[o]);
        if (!output) {
            EXPECT_EQ(buffer[b], 0xA5) << b;
        }
    }
    // An ordinary call on the same record gives the reference values. The inputs are compared only
    // after it, so those checks cover both calls.
    const TrackResult expected = Track(in);
    int32_t index;
    double xyz[3];
    // The values are copied out with memcpy, so the byte buffer is not read here through pointers
    // of another type.
    std::memcpy(&index, buffer + at[0], 4);
    for (int o = 0; o < 3; ++o) std::memcpy(&xyz[o], buffer + at[o + 1], 8);
    EXPECT_EQ(index, expected.index);
    EXPECT_EQ(xyz[0], expected.x);
    EXPECT_EQ(xyz[1], expected.y);
    EXPECT_EQ(xyz[2], expected.z);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(image.bytes, before[0]);
    EXPECT_EQ(tables.Real.bytes, before[1]);
    EXPECT_EQ(tables.amplitudes.bytes, before[2]);
    EXPECT_EQ(tables.bandpass.bytes, before[3]);
    EXPECT_EQ(tables.corkscrews.bytes, before[4]);
}

TEST(Kestrum, TablesOfFewerThanFiveRowsGiveTheIndexAndNoZ) {
    // One and four rows lie below the limit, and five is the smallest table that gives a Z.
    for (int slices : {1, 4, 5}) {
        TableShape shape;
        shape.slices = slices;
        synth::KestrumTableBlocks tables = BuildTables(shape);
        // The bead sits at the last row. With five slices the phase rows can only be 0 to 4, so Z
        // must come out right at 4, two slices from the middle row.
        HostBlock image = SliceImage(shape, slices - 1);
        const TrackResult t = Track(TrackInput(image, tables, shape.x, shape.y, shape));
        EXPECT_EQ(t.index, slices - 1) << slices;
        EXPECT_NEAR(t.x, shape.cx, 0.05);
        // NaN here concerns Z alone: the index and X are still measured, unlike the result for
        // inputs that do not fit, where the index is -1.
        if (slices < 5)
            EXPECT_TRUE(std::isnan(t.z)) << slices;
        else
            EXPECT_NEAR(t.z, slices - 1, 0.02);
    }
}

// Zero weights leave every phase difference undefined: Z comes from the distances to the
// slices instead, within the parabola's bias on distances that are not quite parabolas over
// five slices.
TEST(Kestrum, ZeroAmplitudesTakeZFromTheDistances) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    // The replacement keeps the expected shape, 14 being 32 / 2 - 2, so the table is still
    // accepted and only its weights are gone.
    tables.amplitudes =
        MakeBlock<double>({shape.slices, 14}, std::vector<double>(size_t(shape.slices) * 14, 0.0));
    HostBlock image = SliceImage(shape, 3);
    const TrackResult t = Track(TrackInput(image, tables, shape.x, shape.y, shape));
    EXPECT_EQ(t.index, 3);
    EXPECT_NEAR(t.z, 3, 0.2);
}

TEST(Kestrum, ForgetradiusAtEitherEndOfItsRange) {
    // With cross 32 the radius R is 16, so forgetradius may run from 0 to 15. At 15 each row is
    // left with a single sample, hence the much wider tolerance for Z below.
    for (int f : {0, 15}) {
        TableShape shape;
        shape.forgetradius = f;
        synth::KestrumTableBlocks tables = BuildTables(shape);
        HostBlock image = SliceImage(shape, 6);
        const TrackResult t = Track(TrackInput(image, tables, shape.x, shape.y, shape));
        EXPECT_EQ(t.index, 6) << f;
        EXPECT_NEAR(t.z, 6, f == 0 ? 0.02 : 0.5) << f;
    }
}

namespace {

// The table with `rows` x `cols` elements, taken from the top left of `b` and padded with
// zeros; its block is of exact size.
template <typename E>
HostBlock Reshape(const HostBlock& b, int rows, int cols) {
    const int oldrows = ah_dim(b.bytes.data(), 0), oldcols = ah_dim(b.bytes.data(), 1);
    // E has to be the element type the block was built with: Complex for the corkscrews, double
    // for Real and the amplitudes.
    const std::vector<E> old = BlockElements<E>(b, 2, 0, size_t(oldrows) * size_t(oldcols));
    // Elements start at zero, which supplies the padding when the table grows. With rows = 0 the
    // vector is empty and the block has no elements.
    std::vector<E> v(size_t(rows) * size_t(cols), E{});
    for (int i = 0; i < rows && i < oldrows; ++i)
        for (int s = 0; s < cols && s < oldcols; ++s)
            v[size_t(i) * cols + s] = old[size_t(i) * oldcols + s];
    return MakeBlock<E>({rows, cols}, v);
}

using Complex = std::complex<double>;

// One set of inputs that a case may alter. The rough position is held apart from the shape so that
// a case can move it while the bead stays where the image was drawn.
struct Call {
    TableShape shape;
    int x, y;
    HostBlock image;
    synth::KestrumTableBlocks tables;
};

}  // namespace

// Each input that does not fit gives index -1 and NaN for X, Y and Z, reading nothing beyond
// the exact-size blocks.
TEST(Kestrum, InputsThatDoNotFitGiveNoMeasurement) {
    // The change is a plain function pointer, so the lambdas below cannot capture anything. They
    // can still use k because it is a const int with a constant initialiser and only its value is
    // needed.
    struct Case {
        const char* what;
        void (*change)(Call&);
    };
    const int k = 14;  // cross 32, forgetradius 2
    // Each case spoils one condition. The arms reach 16 pixels from the rough position: 15 - 16 =
    // -1 lies before the first pixel, and 55 + 15 = 70 lies past the last one, 69.
    const Case cases[] = {
        {"X arm leaves on the left", [](Call& s) { s.x = 15; }},
        {"X arm leaves on the right", [](Call& s) { s.x = 55; }},
        {"Y arm leaves at the top", [](Call& s) { s.y = 15; }},
        {"Y arm leaves at the bottom", [](Call& s) { s.y = 55; }},
        {"arm thicker than the image", [](Call& s) { s.shape.thickness = 71; }},
        {"radial square leaves (odd cross)",
         [](Call& s) {
             // 33 / 2 is still 16, so the other tables keep fitting, and the bandpass grows to
             // cross - 1 = 32 values. The image ends at column x + 15, which leaves the square
             // without column x + 16.
             s.shape.cross = 33;
             s.tables.bandpass = MakeBlock<Complex>({32}, std::vector<Complex>(32, 1.0));
             s.image = Reshape<double>(s.image, 70, s.x + 16);
         }},
        {"flat image",
         [](Call& s) {
             s.image = synth::DoubleImageBlock(70, 70, std::vector<double>(4900, 80.0));
         }},
        {"forgetradius negative", [](Call& s) { s.shape.forgetradius = -1; }},
        {"forgetradius R", [](Call& s) { s.shape.forgetradius = 16; }},
        {"Real without rows",
         [](Call& s) { s.tables.Real = Reshape<double>(s.tables.Real, 0, k); }},
        {"Real wider than R - forgetradius",
         [](Call& s) { s.tables.Real = Reshape<double>(s.tables.Real, 12, k + 1); }},
        {"amplitudes narrower",
         [](Call& s) { s.tables.amplitudes = Reshape<double>(s.tables.amplitudes, 12, k - 1); }},
        {"corkscrews narrower",
         [](Call& s) { s.tables.corkscrews = Reshape<Complex>(s.tables.corkscrews, 12, k - 1); }},
        {"amplitudes fewer rows",
         [](Call& s) { s.tables.amplitudes = Reshape<double>(s.tables.amplitudes, 11, k); }},
        {"corkscrews fewer rows",
         [](Call& s) { s.tables.corkscrews = Reshape<Complex>(s.tables.corkscrews, 11, k); }},
        {"bandpass shorter than cross - 1",
         [](Call& s) {
             // Cross 32 needs 31 values, so 30 is the longest bandpass that must be refused.
             s.tables.bandpass = MakeBlock<Complex>({30}, std::vector<Complex>(30, 1.0));
         }},
        {"cross below 5", [](Call& s) { s.shape.cross = 4; }},
        {"crossthickness below 1", [](Call& s) { s.shape.thickness = 0; }},
    };
    const TableShape shape;
    const synth::KestrumTableBlocks tables = BuildTables(shape);
    for (const Case& c : cases) {
        // Every case starts from fresh copies, so one change cannot carry over into the next case.
        Call s{shape, shape.x, shape.y, SliceImage(shape, 6), tables};
        c.change(s);
        const TrackResult t = Track(TrackInput(s.image, s.tables, s.x, s.y, s.shape));
        EXPECT_EQ(t.index, -1) << c.what;
        EXPECT_TRUE(std::isnan(t.x) && std::isnan(t.y) && std::isnan(t.z)) << c.what;
    }
    // Tables narrower than R - forgetradius for Real and wider for the others still fit.
    Call s{shape, shape.x, shape.y, SliceImage(shape, 6), tables};
    // Real may have fewer columns, here 11 of 14. The other tables are now 16 and 15 wide, so row
    // 6 is found only if each table is stepped through by its own width: it starts at element 96
    // in the amplitudes and 90 in the corkscrews.
    s.tables.Real = Reshape<double>(s.tables.Real, 12, k - 3);
    s.tables.amplitudes = Reshape<double>(s.tables.amplitudes, 13, k + 2);
    s.tables.corkscrews = Reshape<Complex>(s.tables.corkscrews, 12, k + 1);
    const TrackResult t = Track(TrackInput(s.image, s.tables, s.x, s.y, s.shape));
    EXPECT_EQ(t.index, 6);
    EXPECT_NEAR(t.z, 6, 0.05);
}

// A missing input handle, or a handle whose block is missing, gives no measurement; a missing
// output makes the call write nothing.
TEST(Kestrum, MissingHandlesGiveNoMeasurementAndMissingOutputsNothing) {
    const TableShape shape;
    synth::KestrumTableBlocks tables = BuildTables(shape);
    HostBlock image = SliceImage(shape, 6);
    // A handle is a pointer to a block pointer, so the address of this null pointer serves as a
    // handle whose block is missing.
    Array2d* noBlock = nullptr;
    const auto missing = [&](auto member, bool noHandle) {
        // The record is rebuilt on each call, so exactly one handle is missing at a time.
        XYZTrackInData in = TrackInput(image, tables, shape.x, shape.y, shape);
        using H = std::remove_reference_t<decltype(in.*member)>;
        // The members have different handle types, so the address is cast to the type of the
        // chosen member.
        in.*member = noHandle ? nullptr : reinterpret_cast<H>(&noBlock);
        return Track(in);
    };
    for (bool noHandle : {true, false}) {
        for (const TrackResult& t :
             {missing(&XYZTrackInData::image, noHandle), missing(&XYZTrackInData::Real, noHandle),
              missing(&XYZTrackInData::amplitudes, noHandle), missing(&XYZTrackInData::bandpass, noHandle),
              missing(&XYZTrackInData::corkscrews, noHandle)}) {
            EXPECT_EQ(t.index, -1);
            EXPECT_TRUE(std::isnan(t.x) && std::isnan(t.y) && std::isnan(t.z));
        }
    }
    // These values differ from both possible results, index 6 for the bead and -1 with NaN for no
    // measurement, so any write would show.
    TrackResult r{7, 1.0, 2.0, 3.0};
    Kestrum(TrackInput(image, tables, shape.x, shape.y, shape), XYZTrackOutData{&r.index, &r.x, nullptr, &r.z});
    EXPECT_EQ(r.index, 7);
    EXPECT_EQ(r.x, 1.0);
    EXPECT_EQ(r.z, 3.0);

    const int samples = shape.cross / 2;
    // The profile starts at -1 so that the NaN found later must have been written by the call.
    HostBlock profile = MakeBlock<double>({samples}, std::vector<double>(size_t(samples), -1.0));
    double x = 0.0, y = 0.0;
    Calibration(shape.x, shape.y, shape.cross, shape.thickness, nullptr, &x, &y,
                Handle<Array1d>(profile));
    EXPECT_TRUE(std::isnan(x) && std::isnan(y));
    EXPECT_TRUE(std::isnan(ProfileOf(profile, samples)[0]));
    RadialProfile(shape.cross, 35.0f, 35.0f, Handle<Array1d>(profile), reinterpret_cast<Array2d**>(&noBlock));
    EXPECT_TRUE(std::isnan(ProfileOf(profile, samples)[0]));
    // Without a profile handle there is no profile to compare, so these last two calls pass by
    // returning.
    Calibration(shape.x, shape.y, shape.cross, shape.thickness, Handle<Array2d>(image), &x, &y, nullptr);
    RadialProfile(shape.cross, 35.0f, 35.0f, nullptr, Handle<Array2d>(image));
}
