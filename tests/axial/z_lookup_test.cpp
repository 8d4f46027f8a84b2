// Phase-based Z lookup: nearest calibration slice, phase differences against the five slices
// around it, and the fractional slice from the parabola fit, or from the distances' parabola
// where the slices' amplitudes are 0.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "kernel_launch.h"
#include "main.h"
#include "fitprepandphase.h"

namespace {

using Phases = std::array<float, 5>;
// Phase of a slice outside the fitted window; a fit that takes it in is far off.
constexpr float kFarPhase = 3.0f;
constexpr float kUnwritten = -7.0f;

// Bins come in three kinds, by j % 3. The phase differences of kinds 0 and 1 lie `spread` above
// and below the slice's phase; their weights balance only as measured magnitude times stored
// amplitude (2 x 1 against 1 x 2). Kind 2 has amplitude 0 and a phase difference far off, so
// it counts only if amplitudes are misread.
constexpr float kSpread = 0.3f;
constexpr float kMagnitude[] = {2.0f, 1.0f, 1.5f};
constexpr float kAmplitude[] = {1.0f, 2.0f, 0.0f};

// The measured profile at radial bin forgetradius + j.
std::complex<float> Measured(int j) { return std::polar(kMagnitude[j % 3], 0.4f + 0.7f * j); }

// One bead's calibration tables. Corkscrews row s differs in phase from the measured profile
// by phase[s] (then spread by the bin kinds); the corkscrews magnitudes vary over the bins only,
// so slices of equal phase give bit-equal phase differences. Only Real row `nearest` equals the
// measured real parts, the others lie (s - nearest) / 2 away.
struct Bead {
    int forgetradius, RealRow, RealCol, AmpRow, AmpCol, CorkRow, CorkCol;
    std::vector<float> Real, amplitudes;
    std::vector<dev::Complex> corkscrews;
};

// The kinds 0 and 1 balance when there are as many of each, which holds unless L % 3 == 1.
Bead MakeBead(int cross, int forgetradius, int nearest, const std::vector<float>& phase,
              float spread) {
    const int L = cross / 2 - forgetradius, slices = int(phase.size());
    const float kindoffset[] = {spread, -spread, 1.5f};
    Bead b = {forgetradius, slices, L, slices, L, slices, L, {}, {}, {}};
    for (int s = 0; s < slices; ++s)
        for (int j = 0; j < L; ++j) {
            const std::complex<float> m = Measured(j);
            b.Real.push_back(m.real() + 0.5f * (s - nearest));
            b.amplitudes.push_back(kAmplitude[j % 3]);
            const float offset = phase[s] + kindoffset[j % 3];
            const std::complex<float> c = std::polar(0.5f + 0.1f * (j % 4), std::arg(m) - offset);
            b.corkscrews.push_back({c.real(), c.imag()});
        }
    return b;
}

// Slice phases that fall through zero at z inside the window starting at windowstart and
// lie far from zero elsewhere.
std::vector<float> LinearPhases(int slices, int windowstart, float kappa, float z) {
    std::vector<float> phase(slices, kFarPhase);
    for (int s = windowstart; s < windowstart + 5 && s < slices; ++s) phase[s] = kappa * (z - s);
    return phase;
}

std::vector<float> WindowPhases(int slices, int windowstart, const Phases& window) {
    std::vector<float> phase(slices, kFarPhase);
    for (int i = 0; i < 5; ++i) phase[windowstart + i] = window[i];
    return phase;
}

// The row that the band-pass stage leaves for the measured profile: (cross - 1) times its
// conjugate on the left half of the mirror; every element the lookup must not read is huge.
std::vector<dev::Complex> ProfileRow(int cross, int forgetradius) {
    const int h = cross / 2;
    std::vector<dev::Complex> row(cross - 1, {1e6f, -1e6f});
    for (int j = 0; j < h - forgetradius; ++j) {
        const std::complex<float> m = std::conj(Measured(j)) * float(cross - 1);
        row[h - 1 - forgetradius - j] = {m.real(), m.imag()};
    }
    return row;
}

template <class T>
void Append(std::vector<T>& packed, const std::vector<T>& table) {
    packed.insert(packed.end(), table.begin(), table.end());
}

// FitPrepandPhase over numofimages images of the beads, two images and two beads per block;
// every image holds the same profile row for a bead. Returns zout.
std::vector<float> Lookup(int cross, int numofimages, const std::vector<Bead>& beads,
                          const std::vector<unsigned char>& beadstatus) {
    const int nb = int(beads.size());
    std::vector<int> F, RealRow, RealCol, AmpRow, AmpCol, CorkRow, CorkCol;
    std::vector<float> Real, amplitudes;
    std::vector<dev::Complex> corkscrews, rows;
    for (const Bead& b : beads) {
        F.push_back(b.forgetradius);
        RealRow.push_back(b.RealRow);
        RealCol.push_back(b.RealCol);
        AmpRow.push_back(b.AmpRow);
        AmpCol.push_back(b.AmpCol);
        CorkRow.push_back(b.CorkRow);
        CorkCol.push_back(b.CorkCol);
        Append(Real, b.Real);
        Append(amplitudes, b.amplitudes);
        Append(corkscrews, b.corkscrews);
    }
    for (int i = 0; i < numofimages; ++i)
        for (const Bead& b : beads) Append(rows, ProfileRow(cross, b.forgetradius));
    DeviceBuffer<int> dF(F), dRealRow(RealRow), dRealCol(RealCol), dAmpCol(AmpCol),
        dCorkCol(CorkCol);
    DeviceBuffer<long long> dRealStart(Starts(Products(RealRow, RealCol))),
        dAmpStart(Starts(Products(AmpRow, AmpCol))), dCorkStart(Starts(Products(CorkRow, CorkCol)));
    DeviceBuffer<float> dReal(Real), dAmp(amplitudes);
    DeviceBuffer<dev::Complex> dCork(corkscrews), dRows(rows);
    DeviceBuffer<float> zout(std::vector<float>(numofimages * nb, kUnwritten));
    DeviceBuffer<unsigned char> status(beadstatus);
    LaunchChecked<FitPrepandPhase>({CeilDiv(numofimages, 2), CeilDiv(nb, 2), 1}, {2, 2, 1}, cross,
                                   dF.ptr, numofimages, nb, dRealRow.ptr, dRealCol.ptr,
                                   dAmpCol.ptr, dCorkCol.ptr, dRealStart.ptr, dAmpStart.ptr,
                                   dCorkStart.ptr, dRows.ptr, dReal.ptr, dAmp.ptr, dCork.ptr,
                                   zout.ptr, status.ptr);
    return zout.Read();
}

float LookupOne(const Bead& b, int cross = 20) { return Lookup(cross, 1, {b}, {1})[0]; }

// The lookup's arctangent is atan2 rounded to single precision, within an ulp, in every
// octant, at the signed zeros and at the infinities; not a number stays one.
TEST(ZLookup, ArctangentAgreesWithAtan2) {
    const float z = 0.0f, inf = INFINITY, tiny = 1e-40f, big = 3e38f;
    std::vector<std::pair<float, float>> points{{z, z}, {-z, z}, {z, -z}, {-z, -z}, {z, -1.0f}, {-z, -1.0f},
                                                {1.0f, z}, {-1.0f, -z}, {inf, 1.0f}, {1.0f, -inf}, {inf, -inf},
                                                {tiny, 1.0f}, {-1.0f, tiny}, {big, -big}, {big, tiny}};
    for (int k = 0; k < 720; ++k) {
        const double a = k * 0.00872664626;  // every half degree
        for (float r : {1.0f, 1e-30f, 1e30f}) points.push_back({r * float(std::sin(a)), r * float(std::cos(a))});
    }
    for (const auto& [y, x] : points) {
        const float got = zlookup::Atan2(y, x), want = float(std::atan2(double(y), double(x)));
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << y << ", " << x;
        EXPECT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, 4.0f) - want)) << y << ", " << x;
    }
    EXPECT_TRUE(std::isnan(zlookup::Atan2(NAN, 1.0f)));
    EXPECT_TRUE(std::isnan(zlookup::Atan2(1.0f, NAN)));
}

TEST(ZLookup, FractionalSliceFromTheFiveSlicesAroundTheNearestOne) {
    struct Case {
        const char* name;
        int nearest;
        std::vector<float> phase;
        float z;
    };
    const Case cases[] = {
        {"phases falling with the slice", 7, LinearPhases(12, 5, 0.8f, 7.3f), 7.3f},
        {"phases rising with the slice", 7, LinearPhases(12, 5, -0.5f, 6.6f), 6.6f},
        {"symmetric phases", 5, WindowPhases(12, 3, {-0.9f, -0.2f, 0.0f, 0.2f, 0.9f}), 5.0f},
        {"nearest slice 0: window shifted up", 0, LinearPhases(10, 0, 0.6f, 0.4f), 0.4f},
        {"nearest slice 1: window shifted up", 1, LinearPhases(10, 0, 0.6f, 1.2f), 1.2f},
        {"nearest slice last: window shifted down", 9, LinearPhases(10, 5, 0.6f, 8.7f), 8.7f},
        {"next to last slice: window shifted down", 8, LinearPhases(10, 5, 0.6f, 8.4f), 8.4f},
        {"five slices", 2, LinearPhases(5, 0, 0.7f, 2.1f), 2.1f},
        {"five slices, nearest the last", 4, LinearPhases(5, 0, 0.7f, 3.5f), 3.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(LookupOne(MakeBead(20, 2, c.nearest, c.phase, kSpread)), c.z, 1e-4f);
    }
}

TEST(ZLookup, NearestSliceIsTheRealRowEqualToTheProfileAndTheLowerOfTwoEqualOnes) {
    // Slices 2..6 fall through zero at 4.2 and slices 7..11 at 9.4; a window around any other
    // slice than 4 or 9 mixes the two and lands elsewhere.
    std::vector<float> phase = LinearPhases(12, 2, 0.5f, 4.2f);
    const std::vector<float> upper = LinearPhases(12, 7, 0.5f, 9.4f);
    for (int s = 7; s < 12; ++s) phase[s] = upper[s];
    Bead b = MakeBead(20, 2, 4, phase, kSpread);
    EXPECT_NEAR(LookupOne(b), 4.2f, 1e-4f);
    // Real row 9 made equal to the profile as well: the earlier row 4 still wins.
    const Bead row9 = MakeBead(20, 2, 9, phase, kSpread);
    for (int j = 0; j < b.RealCol; ++j) b.Real[9 * b.RealCol + j] = row9.Real[9 * b.RealCol + j];
    EXPECT_NEAR(LookupOne(b), 4.2f, 1e-4f);
    // Row 4 moved away: row 9 is the nearest.
    for (int j = 0; j < b.RealCol; ++j) b.Real[4 * b.RealCol + j] += 0.25f;
    EXPECT_NEAR(LookupOne(b), 9.4f, 1e-4f);
}

TEST(ZLookup, DegenerateInputGivesNotANumber) {
    struct Case {
        const char* name;
        std::vector<float> phase;
        int silentslice;  // slice whose amplitudes are all 0, or -1
    };
    const Case cases[] = {
        {"fewer than five slices", {0.3f, 0.1f, -0.1f, -0.3f}, -1},
        {"weights of one slice summing to 0", LinearPhases(10, 3, 0.5f, 5.2f), 6},
        {"five equal phases", WindowPhases(10, 3, {0.4f, 0.4f, 0.4f, 0.4f, 0.4f}), -1},
        {"two distinct phases", WindowPhases(10, 3, {0.1f, 0.1f, 0.5f, 0.5f, 0.5f}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int nearest = int(c.phase.size()) < 5 ? 1 : 5;
        Bead b = MakeBead(20, 2, nearest, c.phase, kSpread);
        if (c.silentslice >= 0)
            for (int j = 0; j < b.AmpCol; ++j) b.amplitudes[c.silentslice * b.AmpCol + j] = 0.0f;
        EXPECT_TRUE(std::isnan(LookupOne(b)));
    }
}

// A bead whose amplitudes are all 0 and whose Real row s lies offsets[s] off the measured real
// parts at every radius, so that its distance to row s is RealCol x offsets[s]^2. Its phases
// fall through zero at slice 1.5, where a phase fit would land.
Bead UnweightedBead(int cross, int forgetradius, const std::vector<float>& offsets) {
    const int slices = int(offsets.size());
    Bead b = MakeBead(cross, forgetradius, 0, LinearPhases(slices, 0, 0.6f, 1.5f), kSpread);
    for (int s = 0; s < slices; ++s)
        for (int j = 0; j < b.RealCol; ++j) b.Real[s * b.RealCol + j] = Measured(j).real() + offsets[s];
    for (float& a : b.amplitudes) a = 0.0f;
    return b;
}

std::vector<float> OffsetsAround(int slices, float z) {
    std::vector<float> offsets;
    for (int s = 0; s < slices; ++s) offsets.push_back(0.5f * (float(s) - z));
    return offsets;
}

TEST(ZLookup, UnweightedSlicesGiveTheVertexOfTheDistances) {
    struct Case {
        const char* name;
        std::vector<float> offsets;
        float z;  // NaN: not measured
    };
    const Case cases[] = {
        {"vertex between slices", OffsetsAround(12, 7.3f), 7.3f},
        {"vertex near the first slice: window shifted up", OffsetsAround(10, 0.4f), 0.4f},
        {"vertex near the last slice: window shifted down", OffsetsAround(10, 8.7f), 8.7f},
        {"distances opening downward", {0.0f, 1.3f, 1.4f, 1.3f, 0.2f, 2.0f}, NAN},
        {"vertex two slices before the window", {0.0f, 0.71f, 1.1f, 1.45f, 1.79f, 2.0f}, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float z = LookupOne(UnweightedBead(20, 2, c.offsets));
        if (std::isnan(c.z))
            EXPECT_TRUE(std::isnan(z)) << z;
        else
            EXPECT_NEAR(z, c.z, 1e-4f);
    }
    // Weights outside the window change nothing; weights in it bring back the phase fit.
    Bead outside = UnweightedBead(20, 2, OffsetsAround(12, 7.3f));
    for (int i = 0; i < 3 * outside.AmpCol; ++i) outside.amplitudes[i] = 1.0f;
    EXPECT_NEAR(LookupOne(outside), 7.3f, 1e-4f);
    Bead weighted = UnweightedBead(20, 2, OffsetsAround(12, 2.2f));
    for (int i = 0; i < int(weighted.amplitudes.size()); ++i) weighted.amplitudes[i] = kAmplitude[i % weighted.AmpCol % 3];
    EXPECT_NEAR(LookupOne(weighted), 1.5f, 1e-4f);
}

TEST(ZLookup, PositiveScaleOfCorkscrewsOrAmplitudesChangesNothing) {
    const Bead b = MakeBead(20, 2, 6, LinearPhases(12, 4, 0.6f, 6.35f), kSpread);
    const float z = LookupOne(b);
    EXPECT_NEAR(z, 6.35f, 1e-4f);
    Bead corkscrews = b, amplitudes = b;
    for (dev::Complex& c : corkscrews.corkscrews) c = {c.x * 3.7f, c.y * 3.7f};
    for (float& a : amplitudes.amplitudes) a *= 0.2f;
    EXPECT_NEAR(LookupOne(corkscrews), z, 1e-5f);
    EXPECT_NEAR(LookupOne(amplitudes), z, 1e-5f);
}

// Pads a table of `cols` columns to `wider` columns and `taller` rows with values that would
// spoil the result if read.
template <class T>
std::vector<T> Padded(const std::vector<T>& table, int rows, int cols, int taller, int wider, T junk) {
    std::vector<T> out(taller * wider, junk);
    for (int s = 0; s < rows; ++s)
        for (int j = 0; j < cols; ++j) out[s * wider + j] = table[s * cols + j];
    return out;
}

TEST(ZLookup, BeadsWithTablesOfDifferentSizesAreFoundAtTheirPackedOffsets) {
    const int cross = 16;
    // Profiles of 7, 6 and 8 bins: the bin kinds do not all balance, so no spread.
    Bead plain = MakeBead(cross, 1, 3, LinearPhases(6, 1, 0.5f, 3.3f), 0.0f);
    Bead wide = MakeBead(cross, 2, 5, LinearPhases(9, 3, 0.7f, 4.8f), 0.0f);
    wide.AmpRow = 10;
    wide.AmpCol = 8;
    wide.CorkCol = 7;
    wide.amplitudes = Padded(wide.amplitudes, 9, 6, 10, 8, -1e6f);
    wide.corkscrews = Padded(wide.corkscrews, 9, 6, 9, 7, dev::Complex{1e6f, 1e6f});
    Bead narrow = MakeBead(cross, 0, 4, LinearPhases(9, 2, -0.6f, 4.3f), 0.0f);
    // Real may hold fewer columns than the profile has bins: the first ones are compared.
    std::vector<float> fewer;
    for (int s = 0; s < narrow.RealRow; ++s)
        for (int j = 0; j < narrow.RealCol - 2; ++j) fewer.push_back(narrow.Real[s * narrow.RealCol + j]);
    narrow.Real = fewer;
    narrow.RealCol -= 2;
    const Bead untracked = MakeBead(cross, 1, 3, LinearPhases(6, 1, 0.5f, 3.3f), 0.0f);
    const std::vector<float> z = Lookup(cross, 3, {plain, wide, untracked, narrow}, {1, 1, 0, 1});
    const float want[] = {3.3f, 4.8f, 0.0f, 4.3f};
    for (int r = 0; r < 12; ++r) EXPECT_NEAR(z[r], want[r % 4], 1e-4f) << "pair " << r;
}

}  // namespace
