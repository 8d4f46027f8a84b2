// Tables refined along z: the slices' rows are the plain build's bit for bit, the rows between
// slices of a coarse stack follow the profiles of a fine stack of the same bead, and a factor
// or capacity that does not fit is refused without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "stacks.h"

namespace {

using namespace calibtest;

constexpr int32_t kSize = 80, kCross = 64, kForget = 4;
constexpr double kBead = 40;

struct Fine {
    int32_t status = -1;
    std::vector<float> Real, amplitudes, corkscrews;
};

// A build around the bead's true centre, rowsperslice rows per slice, capacity `extra` entries
// off the tables' size.
Fine BuildFine(const Frames& f, int32_t rowsperslice, int32_t extra = 0) {
    Build b = Of(f, int32_t(kBead), int32_t(kBead), kCross, 1, kForget, TRACKCAL_VANDREL);
    int32_t radii = 0, elements = 0;
    const int64_t rows = int64_t(b.slices - 1) * rowsperslice + 1;
    TrackcalTableSize(kCross, kForget, int32_t(std::clamp<int64_t>(rows, 1, INT32_MAX)), &radii, &elements);
    const int32_t capacity = elements + extra;
    std::vector<double> centre(size_t(b.slices), kBead);
    Fine r{-1, Unwritten<float>(capacity), Unwritten<float>(capacity), Unwritten<float>(2 * int64_t(capacity))};
    r.status = TrackcalBuildTablesFloatAtFine(b.frames.data(), b.pixeltype, b.rows, b.cols, b.rowpitch, b.slices,
                                              b.framesperslice, b.x, b.y, b.cross, b.crossthickness,
                                              b.forgetradius, b.tracker, b.bandpass.data(), b.bandlength,
                                              centre.data(), centre.data(), b.slices, rowsperslice, r.Real.data(),
                                              r.amplitudes.data(), r.corkscrews.data(), capacity);
    return r;
}

std::complex<double> Cork(const Fine& t, int row, int j) {
    const size_t e = size_t(row) * (kCross / 2 - kForget) + j;
    return {t.corkscrews[2 * e], t.corkscrews[2 * e + 1]};
}

// The largest turn (rad) of a radius's filtered profile from one coarse slice to the next,
// summed over the `factor` rows of the fine stack `fine` between them, among radii whose
// magnitude at both slices is at least half the largest.
double LargestTurn(const Fine& fine, int slices, int factor) {
    const int radii = kCross / 2 - kForget;
    double largest = 0;
    for (int s = 1; s < slices; ++s) {
        const int r0 = (s - 1) * factor, r1 = s * factor;
        double strongest = 0;
        for (int j = 0; j < radii; ++j)
            strongest = std::max(strongest, std::min(std::abs(Cork(fine, r0, j)), std::abs(Cork(fine, r1, j))));
        for (int j = 0; j < radii; ++j) {
            if (std::min(std::abs(Cork(fine, r0, j)), std::abs(Cork(fine, r1, j))) < 0.5 * strongest) continue;
            double turn = 0;
            for (int row = r0 + 1; row <= r1; ++row)
                turn += std::arg(Cork(fine, row, j) * std::conj(Cork(fine, row - 1, j)));
            largest = std::max(largest, std::abs(turn));
        }
    }
    return largest;
}

// A coarse stack refined `factor` times, against a stack of the same bead `factor` times
// finer. In the coarser ones strong radii turn by more than pi between slices, so that a
// turn cannot be told from its radius alone: taken as the one within pi, a row between
// slices turned the wrong way round and lay no nearer the fine stack's row than the nearest
// slice's row did.
struct FineCase {
    double start, step;
    int slices, factor;
    bool beyondpi;  // whether some strong radius turns by more than pi between slices
    double size;    // bound on a row's distance from the fine stack's, relative to the row's size
    double near;    // bound on its squared distance relative to the nearest slice's row's
};

class FineTables : public ::testing::TestWithParam<FineCase> {};

TEST_P(FineTables, SliceRowsAreThePlainBuildsAndTheRestFollowAFineStack) {
    const FineCase c = GetParam();
    const Frames coarse = Stack({c.start, c.step, c.slices}, kSize, kBead, kBead);
    const Frames fine = Stack({c.start, c.step / c.factor, (c.slices - 1) * c.factor + 1}, kSize, kBead, kBead);
    const Fine plain = BuildFine(coarse, 1), refined = BuildFine(coarse, c.factor), truth = BuildFine(fine, 1);
    ASSERT_EQ(plain.status, TRACKCAL_OK);
    ASSERT_EQ(refined.status, TRACKCAL_OK) << TrackcalMessage();
    ASSERT_EQ(truth.status, TRACKCAL_OK);
    const int radii = kCross / 2 - kForget;
    for (int s = 0; s < c.slices; ++s)
        for (int j = 0; j < radii; ++j) {
            const size_t e = size_t(s) * radii + j, f = size_t(s) * c.factor * radii + j;
            ASSERT_EQ(refined.Real[f], plain.Real[e]) << "slice " << s << " radius " << j;
            ASSERT_EQ(refined.amplitudes[f], plain.amplitudes[e]);
            ASSERT_EQ(Cork(refined, s * c.factor, j), Cork(plain, s, j));
        }
    EXPECT_EQ(LargestTurn(truth, c.slices, c.factor) > std::numbers::pi, c.beyondpi);
    // Between slices the refined rows lie far closer to the fine stack's rows than the nearest
    // slice's row does.
    double alloff = 0, allnear = 0;
    for (int row = 0; row < (c.slices - 1) * c.factor; ++row) {
        if (row % c.factor == 0) continue;
        const int nearest = c.factor * int(std::lround(double(row) / c.factor));
        double off = 0, nearoff = 0, size = 0;
        for (int j = 0; j < radii; ++j) {
            off += std::norm(Cork(refined, row, j) - Cork(truth, row, j));
            nearoff += std::norm(Cork(truth, nearest, j) - Cork(truth, row, j));
            size += std::norm(Cork(truth, row, j));
        }
        EXPECT_LT(std::sqrt(off / size), c.size) << "row " << row;
        EXPECT_LT(off, c.near * nearoff) << "row " << row;
        alloff += off;
        allnear += nearoff;
    }
    EXPECT_LT(alloff, 0.1 * allnear);
    EXPECT_EQ(refined.Real[size_t((c.slices - 1) * c.factor + 1) * radii], float(kUnwritten));
}

INSTANTIATE_TEST_SUITE_P(Steps, FineTables,
                         ::testing::Values(FineCase{3.0, 0.6, 9, 4, false, 0.05, 0.05},
                                           FineCase{3.0, 3.6, 7, 8, true, 0.4, 0.7},
                                           FineCase{3.0, 4.8, 6, 8, true, 0.4, 0.7}));

TEST(FineTables, RefusesAFactorOrCapacityThatDoesNotFitAndWritesNothing) {
    const Frames f = Stack({3.0, 0.6, 6}, kSize, kBead, kBead);
    const struct {
        int32_t rowsperslice, extra, status;
    } cases[] = {{0, 0, TRACKCAL_ERROR_SHAPE}, {-3, 0, TRACKCAL_ERROR_SHAPE}, {3, -1, TRACKCAL_ERROR_CAPACITY},
                 {1 << 30, 0, TRACKCAL_ERROR_SHAPE}};
    for (const auto& c : cases) {
        const Fine r = BuildFine(f, c.rowsperslice, c.extra);
        EXPECT_EQ(r.status, c.status) << "rowsperslice " << c.rowsperslice << ": " << TrackcalMessage();
        for (float v : r.Real) ASSERT_EQ(v, float(kUnwritten));
    }
}

}  // namespace
