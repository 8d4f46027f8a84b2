// Cosine band-pass kernel: each bead's weights on the bins of its rows, in every image.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "kernel_launch.h"
#include "prepradprofile.h"

namespace {

// CosBandPass over rows of cross - 1 elements with the given launch.
std::vector<dev::Complex> BandPass(int cross, int numofimages, const std::vector<int>& lengths,
                                   const std::vector<float>& weights,
                                   const std::vector<dev::Complex>& rows, dev::Dim3 grid,
                                   dev::Dim3 block) {
    DeviceBuffer<dev::Complex> spectra(rows);
    DeviceBuffer<float> cosband(weights);
    // Starts turns the lengths into running offsets, so lengths 10, 12, 10 give 0, 10, 22.
    DeviceBuffer<long long> CosBandStart(Starts(lengths));
    LaunchChecked<CosBandPass>(grid, block, cross, numofimages, int(lengths.size()), spectra.ptr,
                               cosband.ptr, CosBandStart.ptr);
    return spectra.Read();
}

TEST(CosBandPass, EveryRowTakesTheFirstWeightsOfItsOwnBeadsBlock) {
    // The middle bead has 12 weights for rows of 10 bins, so its last two go unused and bead 2
    // starts at 22. A kernel that took bead * L as the start would read bead 2's weights from 20
    // and fail.
    const int cross = 11, L = 10, numofimages = 3;
    const std::vector<int> lengths = {10, 12, 10};
    const int starts[] = {0, 10, 22};
    std::vector<float> weights(32);
    // The weights 1 to 32 all differ, so reading a wrong index changes the product.
    std::iota(weights.begin(), weights.end(), 1.0f);
    const int n = numofimages * 3 * L;
    const std::vector<dev::Complex> rows = RandomComplexes(n, 1, 50.0f);
    struct Shape {
        const char* name;
        dev::Dim3 grid, block;
    };
    // With n = 90 the first launch has 6 blocks of 16, 96 threads, of which the last 6 must leave
    // memory alone. The second has only 14 threads, so each must go on to further elements in
    // strides of 14.
    const Shape shapes[] = {{"one item per element", {unsigned(n / 16 + 1), 1, 1}, {16, 1, 1}},
                            {"grid-stride over a small launch", {2, 1, 1}, {7, 1, 1}}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::vector<dev::Complex> out =
            BandPass(cross, numofimages, lengths, weights, rows, s.grid, s.block);
        for (int t = 0; t < n; ++t) {
            // Rows run through the beads within each image, so the row number modulo 3 is the
            // bead. Element 57 is bin 7 of row 5, which is bead 2, and takes weights[22 + 7] = 30.
            const float w = weights[starts[(t / L) % 3] + t % L];
            // Equality can be exact because both sides are the same single float multiplication.
            EXPECT_EQ(out[t].x, rows[t].x * w) << t;
            EXPECT_EQ(out[t].y, rows[t].y * w) << t;
        }
    }
}

TEST(CosBandPass, AllOnesLeaveTheSpectrumUnchanged) {
    const int cross = 64, numofimages = 2;
    // Bead 0's weights fill its 63-bin rows exactly and bead 1 has 7 to spare, 133 in all.
    const std::vector<int> lengths = {63, 70};
    const std::vector<dev::Complex> rows = RandomComplexes(numofimages * 2 * 63, 2, 50.0f);
    const int n = int(rows.size());
    const std::vector<dev::Complex> out = BandPass(cross, numofimages, lengths,
                                                   std::vector<float>(133, 1.0f), rows,
                                                   {unsigned(n / 32 + 1), 1, 1}, {32, 1, 1});
    for (int t = 0; t < n; ++t) {
        EXPECT_EQ(out[t].x, rows[t].x) << t;
        EXPECT_EQ(out[t].y, rows[t].y) << t;
    }
}

// Between a forward and an inverse transform, a zero weight at bin 0 removes each row's mean:
// the rows come back as (cross - 1) times their deviation from it.
TEST(CosBandPass, ZeroWeightAtBinZeroRemovesTheMeanOfTheFilteredRow) {
    const int cross = 9, L = 8, numofimages = 2, numofbeads = 2;
    std::vector<dev::Complex> rows = RandomComplexes(numofimages * numofbeads * L, 3, 50.0f);
    // With real input, and weights that treat a bin and its mirror alike, the result must be real
    // too, which the check on y below relies on.
    for (dev::Complex& c : rows) c.y = 0.0f;
    std::vector<float> weights(2 * L, 1.0f);
    // Each bead has its own bin 0, at the start of its block: index 0 for bead 0 and L for bead 1.
    weights[0] = 0.0f;
    weights[L] = 0.0f;
    DeviceBuffer<dev::Complex> data(rows);
    DeviceBuffer<float> cosband(weights);
    DeviceBuffer<long long> CosBandStart(Starts({L, L}));
    dev::FftPlan* plan = dev::FftPlanC2C(L, numofimages * numofbeads);
    dev::FftExecC2C(plan, data.ptr, data.ptr, dev::FftForward);
    LaunchChecked<CosBandPass>({1, 1, 1}, {64, 1, 1}, cross, numofimages, numofbeads, data.ptr,
                               cosband.ptr, CosBandStart.ptr);
    // Neither transform divides by the length, which is where the factor L in the expected values
    // comes from.
    dev::FftExecC2C(plan, data.ptr, data.ptr, dev::FftInverse);
    dev::FftDestroy(plan);
    const std::vector<dev::Complex> out = data.Read();
    for (int r = 0; r < numofimages * numofbeads; ++r) {
        float mean = 0.0f;
        for (int k = 0; k < L; ++k) mean += rows[r * L + k].x / L;
        for (int k = 0; k < L; ++k) {
            EXPECT_NEAR(out[r * L + k].x, L * (rows[r * L + k].x - mean), 1e-3f) << r << " " << k;
            EXPECT_NEAR(out[r * L + k].y, 0.0f, 1e-3f) << r << " " << k;
        }
    }
}

}  // namespace
