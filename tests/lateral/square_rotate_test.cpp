// Spectrum weighting and squaring, and the half-length rotation of every sequence.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "kernel_launch.h"
#include "rotate.h"
#include "squarevector.h"

namespace {

// The product of cross, numofimages and numofbeads gives the number of elements, and blocks times
// threads the number of work items. The cases put the items below, just above and far above the
// elements, so both the stride and the idle items are exercised.
struct SquareCase {
    int cross, numofimages, numofbeads;
    unsigned blocks, threads;  // the launch may hold fewer work items than elements
};

class SquareVectorCase : public ::testing::TestWithParam<SquareCase> {};

// The low-pass weights of every bin, as the lateral phase hands them to the kernel.
std::vector<float> LowPass(int cross) {
    std::vector<float> w(cross);
    for (int k = 0; k < cross; ++k) w[k] = LowPassWeight(k, cross);
    return w;
}

TEST_P(SquareVectorCase, SquaresLowPassWeightedBinsAndDropsBinsFromSixty) {
    const SquareCase c = GetParam();
    const int E = c.cross * c.numofimages * c.numofbeads;
    std::vector<dev::Complex> in(E);
    // Real parts cycle through 1 to 2.5 and imaginary parts through -2 to 2. No input is zero, so
    // a zero in a dropped bin has to come from the kernel. The periods 7 and 5 repeat together
    // only every 35 elements, which makes a result from a wrong element likely to show.
    for (int e = 0; e < E; ++e) in[e] = {1.0f + float(e % 7) * 0.25f, float(e % 5) - 2.0f};
    DeviceBuffer<dev::Complex> a(in);
    DeviceBuffer<float> lowpass(LowPass(c.cross));
    LaunchChecked<SquareVector>(dev::Dim3{c.blocks, 1, 1}, dev::Dim3{c.threads, 1, 1}, c.cross,
                                c.numofimages, c.numofbeads, a.ptr, lowpass.ptr);
    const std::vector<dev::Complex> got = a.Read();
    for (int e = 0; e < E; ++e) {
        const int k = e % c.cross;
        // The cut is compared exactly, because the weight alone would not clear these bins: at
        // cross 64, bin 60 still has a weight of about 0.96.
        if (k >= 60) {
            EXPECT_EQ(got[e].x, 0.0f) << "bin " << k;
            EXPECT_EQ(got[e].y, 0.0f) << "bin " << k;
            continue;
        }
        // The weight is worked out here in double, apart from LowPassWeight. It falls from 1 at
        // bin 0 to 0 at half the length and rises again: at cross 8, bin 2 gets one half and bin 4
        // gets 0.
        const double w = (1.0 + std::cos(2.0 * M_PI * k / c.cross)) / 2.0;
        const double re = w * in[e].x, im = w * in[e].y;
        // The tolerance follows the squared magnitude, not the expected component, since re * re -
        // im * im can cancel: element 4 is (2, 2), whose squared real part is 0. The constant term
        // covers bins whose weight is near zero.
        const double scale = 1e-5 * (re * re + im * im) + 1e-6;
        EXPECT_NEAR(got[e].x, re * re - im * im, scale) << "element " << e;
        EXPECT_NEAR(got[e].y, 2.0 * re * im, scale) << "element " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SquareVectorCase,
                         ::testing::Values(SquareCase{8, 2, 3, 1, 7},     // grid-stride: 7 items for 48
                                           SquareCase{60, 1, 1, 1, 64},   // no bin dropped
                                           SquareCase{64, 2, 2, 2, 256},  // bins 60 ... 63 dropped
                                           SquareCase{128, 1, 2, 3, 32},  // every negative bin dropped
                                           SquareCase{31, 3, 1, 94, 1}),
                         [](const auto& info) {
                             // Names must differ within the suite; the first case becomes
                             // cross8_pairs6_items7.
                             const SquareCase& c = info.param;
                             return "cross" + std::to_string(c.cross) + "_pairs" +
                                    std::to_string(c.numofimages * c.numofbeads) + "_items" +
                                    std::to_string(c.blocks * c.threads);
                         });

TEST(SquareVector, BinZeroIsSquaredUnchangedAndRealOrImaginaryBinsBecomeReal) {
    const int cross = 16;
    std::vector<dev::Complex> in(cross, {0.0f, 0.0f});
    in[0] = {3.0f, 0.0f};
    in[4] = {2.0f, 0.0f};   // purely real
    in[12] = {0.0f, 2.0f};  // purely imaginary
    DeviceBuffer<dev::Complex> a(in);
    DeviceBuffer<float> lowpass(LowPass(cross));
    LaunchChecked<SquareVector>(dev::Dim3{1, 1, 1}, dev::Dim3{32, 1, 1}, cross, 1, 1, a.ptr,
                                lowpass.ptr);
    const std::vector<dev::Complex> got = a.Read();
    // Exact equality needs a weight of exactly 1 at bin 0. The imaginary parts below are exact
    // too, because 2 * re * im has a zero factor.
    EXPECT_EQ(got[0].x, 9.0f);
    EXPECT_EQ(got[0].y, 0.0f);
    EXPECT_GT(got[4].x, 0.0f);
    EXPECT_EQ(got[4].y, 0.0f);
    EXPECT_LT(got[12].x, 0.0f);
    EXPECT_EQ(got[12].y, 0.0f);
    // Bins 4 and 12 sit a quarter of the way round: weight one half, squared 1 and -1.
    EXPECT_NEAR(got[4].x, 1.0f, 1e-6);
    EXPECT_NEAR(got[12].x, -1.0f, 1e-6);
    // Bins that were zero stay exactly zero, so nothing spills over from bins 0, 4 and 12.
    for (int k : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}) {
        EXPECT_EQ(got[k].x, 0.0f);
        EXPECT_EQ(got[k].y, 0.0f);
    }
}

// The order is the one expected after all the launches, not after each.
struct RotateCase {
    int cross, times;
    std::vector<int> order;  // which original element ends at each place
};

class RotateSequences : public ::testing::TestWithParam<RotateCase> {};

TEST_P(RotateSequences, MovesElementAtHalfLengthToTheFront) {
    const RotateCase c = GetParam();
    const int ni = 3, nb = 2, pairs = ni * nb;
    std::vector<dev::Complex> in(pairs * c.cross);
    // The real part encodes pair and place, as in 203 for pair 2, place 3, so an element that
    // crossed into another sequence is recognised.
    for (int p = 0; p < pairs; ++p)
        for (int k = 0; k < c.cross; ++k) in[p * c.cross + k] = {float(100 * p + k), float(-k)};
    DeviceBuffer<dev::Complex> buf(in);
    // Each launch rotates the buffer in place, so the second starts from the first one's result.
    // At cross 5 the middle is 2: {2, 3, 4, 0, 1} becomes {4, 0, 1, 2, 3}. At cross 8 two moves of
    // 4 make a full turn.
    for (int n = 0; n < c.times; ++n)
        LaunchChecked<Rotate>(dev::Dim3{2, 1, 1}, dev::Dim3{2, 3, 1}, ni, nb, c.cross, buf.ptr);
    const std::vector<dev::Complex> got = buf.Read();
    for (int p = 0; p < pairs; ++p)
        for (int j = 0; j < c.cross; ++j) {
            EXPECT_EQ(got[p * c.cross + j].x, float(100 * p + c.order[j])) << "pair " << p << " place " << j;
            EXPECT_EQ(got[p * c.cross + j].y, float(-c.order[j])) << "pair " << p << " place " << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RotateSequences,
                         ::testing::Values(RotateCase{1, 1, {0}},
                                           RotateCase{2, 1, {1, 0}},
                                           RotateCase{5, 1, {2, 3, 4, 0, 1}},
                                           RotateCase{5, 2, {4, 0, 1, 2, 3}},  // odd twice: not restored
                                           RotateCase{8, 1, {4, 5, 6, 7, 0, 1, 2, 3}},
                                           RotateCase{8, 2, {0, 1, 2, 3, 4, 5, 6, 7}}),
                         [](const auto& info) {
                             return "cross" + std::to_string(info.param.cross) + "_times" +
                                    std::to_string(info.param.times);
                         });

TEST(Rotation, AgreesWithStandardRotateForEveryLengthAndMiddle) {
    for (int n = 0; n <= 12; ++n)
        for (int m = 0; m <= n; ++m) {
            std::vector<dev::Complex> seq(n);
            std::vector<int> expected(n);
            std::iota(expected.begin(), expected.end(), 0);
            // The half added to y shows whether both components travel together.
            for (int k = 0; k < n; ++k) seq[k] = {float(k), float(k) + 0.5f};
            rotation(seq.data(), seq.data() + m, seq.data() + n);
            std::rotate(expected.begin(), expected.begin() + m, expected.end());
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(seq[k].x, float(expected[k])) << n << " " << m;
                EXPECT_EQ(seq[k].y, float(expected[k]) + 0.5f) << n << " " << m;
            }
        }
}

}  // namespace
