// How well a filtered profile matches its bead's tables at its Z: the squared distance from the
// Real row of the nearest slice over that row's squared length.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_launch.h"
#include "profilematch.h"

namespace {

constexpr int kCross = 20, kForget = 2, kCols = kCross / 2 - kForget, kSlices = 6;

float RealValue(int slice, int j) { return std::cos(0.9f * j + 0.5f * slice) + 0.2f; }

// A profile row whose compared values (Corkscrew's real parts) are `scale` times slice
// `slice`'s Real row, with `offset` added.
std::vector<dev::Complex> ProfileOf(int slice, float scale, float offset) {
    std::vector<dev::Complex> row(kCross - 1, {0.0f, 5.0f});
    for (int j = 0; j < kCols; ++j)
        row[kCross / 2 - kForget - 1 - j].x = (scale * RealValue(slice, j) + offset) * float(kCross - 1);
    return row;
}

// ProfileMatch of one image of two beads with the same tables: each with its own profile, Z
// and status.
std::vector<float> Match(const std::vector<dev::Complex>& a, const std::vector<dev::Complex>& b, float za,
                         float zb, std::vector<unsigned char> status = {1, 1}) {
    std::vector<float> Real;
    for (int bead = 0; bead < 2; ++bead)
        for (int s = 0; s < kSlices; ++s)
            for (int j = 0; j < kCols; ++j) Real.push_back(RealValue(s, j));
    std::vector<dev::Complex> rows = a;
    rows.insert(rows.end(), b.begin(), b.end());
    DeviceBuffer<int> F(std::vector<int>{kForget, kForget}), RealRow(std::vector<int>{kSlices, kSlices}),
        RealCol(std::vector<int>{kCols, kCols});
    DeviceBuffer<long long> RealStart(std::vector<long long>{0, kSlices * kCols});
    DeviceBuffer<float> dReal(Real), z(std::vector<float>{za, zb}), out(std::vector<float>{-7.0f, -7.0f});
    DeviceBuffer<dev::Complex> dRows(rows);
    DeviceBuffer<unsigned char> dStatus(status);
    LaunchChecked<ProfileMatch>({1, 1, 1}, {1, 2, 1}, kCross, F.ptr, 1, 2, RealRow.ptr, RealCol.ptr, RealStart.ptr,
                                dRows.ptr, dReal.ptr, z.ptr, out.ptr, dStatus.ptr);
    return out.Read();
}

TEST(ProfileMatch, IsTheDistanceFromTheNearestSlicesRowOverItsLength) {
    // The row itself at a Z that rounds to its slice; half the row (distance a quarter of its
    // length); no profile at all.
    std::vector<float> m = Match(ProfileOf(3, 1.0f, 0.0f), ProfileOf(3, 0.5f, 0.0f), 3.4f, 2.6f);
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(m[1], 0.25f, 1e-5f);
    m = Match(ProfileOf(3, 0.0f, 0.0f), ProfileOf(0, 1.0f, 0.0f), 3.0f, 0.0f);
    EXPECT_NEAR(m[0], 1.0f, 1e-5f);
    EXPECT_NEAR(m[1], 0.0f, 1e-6f);
    // Slice 3's profile compared at slice 4 is farther than at 3.
    m = Match(ProfileOf(3, 1.0f, 0.0f), ProfileOf(3, 1.0f, 0.0f), 4.2f, 3.2f);
    EXPECT_GT(m[0], 0.05f);
    EXPECT_NEAR(m[1], 0.0f, 1e-6f);
}

// A Z outside the tables or not a number, or a bead without status, has no match.
TEST(ProfileMatch, IsNotANumberWithoutAZInTheTablesOrAStatus) {
    const std::vector<dev::Complex> p = ProfileOf(1, 1.0f, 0.0f);
    for (float z : {-0.5f, float(kSlices) - 0.5f, std::nanf("")}) {
        const std::vector<float> m = Match(p, p, z, 1.0f);
        EXPECT_TRUE(std::isnan(m[0])) << z;
        EXPECT_NEAR(m[1], 0.0f, 1e-6f);
    }
    const std::vector<float> m = Match(p, p, 1.0f, 1.0f, {1, 0});
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_TRUE(std::isnan(m[1]));
}

}  // namespace
