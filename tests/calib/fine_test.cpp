// Tables refined along z: the slices' rows are the plain build's bit for bit, the rows between
// slices of a coarse stack follow the profiles of a fine stack of the same bead, and a factor
// or capacity that does not fit is refused without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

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

TEST(FineTables, SliceRowsAreThePlainBuildsAndTheRestFollowAFineStack) {
    constexpr int kFactor = 4, kSlices = 9;
    const Frames coarse = Stack({3.0, 0.6, kSlices}, kSize, kBead, kBead);
    const Frames fine = Stack({3.0, 0.6 / kFactor, (kSlices - 1) * kFactor + 1}, kSize, kBead, kBead);
    const Fine plain = BuildFine(coarse, 1), refined = BuildFine(coarse, kFactor), truth = BuildFine(fine, 1);
    ASSERT_EQ(plain.status, TRACKCAL_OK);
    ASSERT_EQ(refined.status, TRACKCAL_OK) << TrackcalMessage();
    ASSERT_EQ(truth.status, TRACKCAL_OK);
    const int radii = kCross / 2 - kForget;
    for (int s = 0; s < kSlices; ++s)
        for (int j = 0; j < radii; ++j) {
            const size_t e = size_t(s) * radii + j, f = size_t(s) * kFactor * radii + j;
            ASSERT_EQ(refined.Real[f], plain.Real[e]) << "slice " << s << " radius " << j;
            ASSERT_EQ(refined.amplitudes[f], plain.amplitudes[e]);
            ASSERT_EQ(Cork(refined, s * kFactor, j), Cork(plain, s, j));
        }
    // Between slices the refined rows lie far closer to the fine stack's rows than the nearest
    // slice's row does.
    for (int row = 0; row < (kSlices - 1) * kFactor; ++row) {
        if (row % kFactor == 0) continue;
        const int nearest = kFactor * int(std::lround(double(row) / kFactor));
        double off = 0, nearoff = 0, size = 0;
        for (int j = 0; j < radii; ++j) {
            off += std::norm(Cork(refined, row, j) - Cork(truth, row, j));
            nearoff += std::norm(Cork(truth, nearest, j) - Cork(truth, row, j));
            size += std::norm(Cork(truth, row, j));
        }
        EXPECT_LT(std::sqrt(off / size), 0.05) << "row " << row;
        EXPECT_LT(off, 0.05 * nearoff) << "row " << row;
    }
    EXPECT_EQ(refined.Real[size_t((kSlices - 1) * kFactor + 1) * radii], float(kUnwritten));
}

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
