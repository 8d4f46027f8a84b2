// The least-squares parabola, the peak search around the largest real part, and the
// conversion of the accumulated peak position to image coordinates.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_launch.h"
#include "finddelta.h"
#include "out.h"
#include "quadfit.h"

namespace {

struct FitCase {
    float x0;                 // points at x0 ... x0 + 4
    std::vector<float> y;
    std::vector<float> a;     // expected coefficients of x^2, x, 1
};

class QuadFitCase : public ::testing::TestWithParam<FitCase> {};

TEST_P(QuadFitCase, GivesLeastSquaresCoefficients) {
    const FitCase c = GetParam();
    float data[10];
    for (int j = 0; j < 5; ++j) {
        data[2 * j] = c.x0 + float(j);
        data[2 * j + 1] = c.y[j];
    }
    float a[3] = {0.0f, 0.0f, 0.0f};
    QuadFit(5, data, a);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(a[r], c.a[r], 1e-5 * (1.0 + std::fabs(c.a[r]))) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Points, QuadFitCase,
    ::testing::Values(FitCase{8, {-3.25f, 0.75f, 2.75f, 2.75f, 0.75f}, {-1.0f, 21.0f, -107.25f}},
                      FitCase{0, {3, 4, 9, 18, 31}, {2.0f, -1.0f, 3.0f}},  // exact 2x^2 - x + 3
                      // Not a parabola: the normal equations give 2/7, 0, -6/35.
                      FitCase{-2, {1, 0, 0, 0, 1}, {2.0f / 7, 0.0f, -6.0f / 35}}));

TEST(QuadFit, AddsCoefficientsToWhatTheOutputHeldBeforeDividing) {
    // The worked example: det 700, so held values a0 come out as a0 / 700 on top.
    const float data[10] = {8, -3.25f, 9, 0.75f, 10, 2.75f, 11, 2.75f, 12, 0.75f};
    float a[3] = {70.0f, -70.0f, 7.0f};
    QuadFit(5, data, a);
    EXPECT_FLOAT_EQ(a[0], -1.0f + 0.1f);
    EXPECT_FLOAT_EQ(a[1], 21.0f - 0.1f);
    EXPECT_FLOAT_EQ(a[2], -107.25f + 0.01f);
}

TEST(QuadFit, RefusesMorePointsThanItsScratchHolds) {
    const int n = kQuadFitMaxPoints + 1;
    std::vector<float> data(2 * n, 1.0f);
    float a[3] = {1.0f, 2.0f, 3.0f};
    QuadFit(n, data.data(), a);
    EXPECT_EQ(a[0], 1.0f);
    EXPECT_EQ(a[1], 2.0f);
    EXPECT_EQ(a[2], 3.0f);
}

struct PeakCase {
    const char* name;
    int cross;
    std::vector<float> values;  // real parts of the one sequence
    float xoutBefore, delta, tolerance;
};

class FindDeltaCase : public ::testing::TestWithParam<PeakCase> {};

// Samples of y = height - (x - centre)^2 over a sequence of the given length.
std::vector<float> Parabola(int cross, double centre, double height) {
    std::vector<float> v(cross);
    for (int k = 0; k < cross; ++k) v[k] = float(height - (k - centre) * (k - centre));
    return v;
}

std::vector<float> WorkedExample() {
    std::vector<float> v(20, -10.0f);
    const float peak[5] = {-3.25f, 0.75f, 2.75f, 2.75f, 0.75f};
    for (int j = 0; j < 5; ++j) v[8 + j] = peak[j];
    return v;
}

TEST_P(FindDeltaCase, FitsVertexAroundLargestRealPartAndAccumulatesIt) {
    const PeakCase c = GetParam();
    // The buffers hold exactly one sequence, so a window that left it would be caught.
    DeviceBuffer<dev::Complex> profile(Complexes(c.values, std::vector<float>(c.cross, 1e6f)));
    DeviceBuffer<float> delta(std::vector<float>{-99.0f}), xout(std::vector<float>{c.xoutBefore});
    DeviceBuffer<unsigned char> status(std::vector<unsigned char>{1});
    LaunchChecked<FindDelta>(dev::Dim3{1, 1, 1}, dev::Dim3{2, 2, 1}, c.cross, 1, 1, profile.ptr,
                             delta.ptr, xout.ptr, status.ptr);
    EXPECT_NEAR(delta.Read()[0], c.delta, c.tolerance);
    EXPECT_NEAR(xout.Read()[0], c.xoutBefore + c.delta, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FindDeltaCase,
    ::testing::Values(
        // Equal maxima at 10 and 11: the lower one centres the window on 8 ... 12.
        PeakCase{"WorkedExample", 20, WorkedExample(), 0.0f, 10.5f, 0.0f},
        PeakCase{"Accumulates", 20, WorkedExample(), 1.25f, 10.5f, 0.0f},
        // An upward-opening fit still gives its vertex.
        PeakCase{"UpwardFit", 20, [] { std::vector<float> v(20, -100.0f); v[8] = 9; v[9] = 0; v[10] = 10; v[11] = 0; v[12] = 9; return v; }(), 0.0f, 10.0f, 1e-4f},
        PeakCase{"MiddlePeak", 16, Parabola(16, 8.0, 50.0), 0.0f, 8.0f, 1e-4f},
        // Maxima near the ends: the window is clamped to the first or last five samples.
        PeakCase{"MaxAtFirst", 8, Parabola(8, 0.4, 5.0), 0.0f, 0.4f, 1e-4f},
        PeakCase{"MaxAtSecond", 8, Parabola(8, 1.2, 5.0), 0.0f, 1.2f, 1e-4f},
        PeakCase{"MaxAtLast", 8, Parabola(8, 6.8, 5.0), 0.0f, 6.8f, 1e-4f},
        PeakCase{"MaxAtNextToLast", 5, Parabola(5, 3.1, 5.0), 0.0f, 3.1f, 1e-4f}),
    [](const auto& info) { return info.param.name; });

// The largest error of the fitted peak of parabolas y = 10 - (x - c)^2 sampled over a
// sequence of length cross, with c within 3/8 of the middle element, where single precision
// holds it exactly: the five-point window starts at cross / 2 - 2.
double LargestPeakError(int cross) {
    double worst = 0.0;
    for (int k = -6; k <= 6; ++k) {
        const double centre = cross / 2 + k / 16.0;
        DeviceBuffer<dev::Complex> profile(Complexes(Parabola(cross, centre, 10.0), {}));
        DeviceBuffer<float> delta(std::vector<float>{0.0f}), xout(std::vector<float>{0.0f});
        DeviceBuffer<unsigned char> status(std::vector<unsigned char>{1});
        LaunchChecked<FindDelta>(dev::Dim3{1, 1, 1}, dev::Dim3{1, 1, 1}, cross, 1, 1, profile.ptr,
                                 delta.ptr, xout.ptr, status.ptr);
        worst = std::max(worst, std::fabs(delta.Read()[0] - centre));
    }
    return worst;
}

std::string Figure(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3g", v);
    return s;
}

TEST(FindDelta, FitIsAsAccurateWhereverItsWindowLies) {
    const double at64 = LargestPeakError(64);
    RecordProperty("error at cross 64", Figure(at64));
    EXPECT_LT(at64, 1e-5);
    for (int cross : {128, 256}) {
        // Half the float spacing at the peak, where the position is rounded to single precision.
        const double rounding = std::ldexp(1.0, std::ilogb(float(cross / 2)) - 24);
        const double error = LargestPeakError(cross);
        RecordProperty("error at cross " + std::to_string(cross), Figure(error));
        EXPECT_LE(error, at64 + rounding) << "cross " << cross << ": " << error << " against " << at64 << " at 64";
    }
}

TEST(FindDelta, UntrackedBeadClearsAccumulatorAndKeepsDelta) {
    const int cross = 20, ni = 2, nb = 2;
    std::vector<float> re;
    for (int p = 0; p < ni * nb; ++p) {
        const std::vector<float> v = Parabola(cross, 6.0 + p, 10.0);
        re.insert(re.end(), v.begin(), v.end());
    }
    DeviceBuffer<dev::Complex> profile(Complexes(re, {}));
    DeviceBuffer<float> delta(std::vector<float>(ni * nb, -99.0f)), xout(std::vector<float>(ni * nb, 3.0f));
    DeviceBuffer<unsigned char> status(std::vector<unsigned char>{0, 1});
    LaunchChecked<FindDelta>(dev::Dim3{1, 1, 1}, dev::Dim3{4, 4, 1}, cross, ni, nb, profile.ptr,
                             delta.ptr, xout.ptr, status.ptr);
    const std::vector<float> d = delta.Read(), out = xout.Read();
    for (int img = 0; img < ni; ++img) {
        EXPECT_EQ(d[img * nb + 0], -99.0f);
        EXPECT_EQ(out[img * nb + 0], 0.0f);
        const float peak = 6.0f + float(img * nb + 1);
        EXPECT_NEAR(d[img * nb + 1], peak, 1e-4);
        EXPECT_NEAR(out[img * nb + 1], 3.0f + peak, 1e-4);
    }
}

// The interleaved scan finds the index a single scan by strict comparison finds, over
// sequences of every length around the partial scans' count, with repeated maxima, zeros of
// both signs and values that are not numbers, the first one included.
TEST(FindDelta, LargestSampleIsTheOneASingleScanFinds) {
    std::mt19937 random(11);
    const float nan = std::nanf("");
    const float pool[] = {1.0f, 2.0f, 2.0f, 3.0f, 3.0f, 0.0f, -0.0f, -1.0f, nan};
    for (int n = 1; n <= 40; ++n)
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<float> v(n);
            for (float& x : v) x = pool[random() % std::size(pool)];
            int expected = 0;
            for (int k = 0; k < n; ++k)
                if (v[expected] < v[k]) expected = k;
            const int found = finddelta::FirstMaximum(n, [&v](int k) { return v[k]; });
            ASSERT_EQ(found, expected) << "length " << n << ", trial " << trial;
        }
}

struct OutCase {
    int cross, rough;
    float accumulated;
    unsigned char tracked;
    float expected;
};

TEST(Out, TurnsPeakPositionIntoImageCoordinate) {
    const OutCase cases[] = {
        {20, 100, 10.5f, 1, 100.25f},  // 100 + (10.5 - 10) / 2
        {20, 100, 10.0f, 1, 100.0f},   // peak in the middle: the rough position
        {21, 100, 10.0f, 1, 100.0f},   // odd cross subtracts (cross - 1) / 2
        {21, 100, 11.0f, 1, 100.5f},
        {20, 100, 10.5f, 0, 0.0f},     // untracked beads report 0
    };
    for (const OutCase& c : cases) {
        DeviceBuffer<int> x(std::vector<int>{c.rough});
        DeviceBuffer<float> xout(std::vector<float>{c.accumulated});
        DeviceBuffer<unsigned char> status(std::vector<unsigned char>{c.tracked});
        LaunchChecked<Out>(dev::Dim3{1, 1, 1}, dev::Dim3{2, 2, 1}, 1, 1, c.cross, x.ptr, 0, xout.ptr, status.ptr);
        EXPECT_EQ(xout.Read()[0], c.expected) << "cross " << c.cross << " accumulated " << c.accumulated;
    }
}

TEST(Out, ConvertsEveryPairWithItsBeadsRoughPosition) {
    const int ni = 3, nb = 2;
    DeviceBuffer<int> x(std::vector<int>{40, 200});
    DeviceBuffer<float> xout(std::vector<float>{16, 18, 14, 20, 17, 16});
    DeviceBuffer<unsigned char> status(std::vector<unsigned char>{1, 1});
    LaunchChecked<Out>(dev::Dim3{2, 1, 1}, dev::Dim3{2, 2, 1}, ni, nb, 32, x.ptr, 0, xout.ptr, status.ptr);
    const std::vector<float> expected{40, 201, 39, 202, 40.5f, 200};
    EXPECT_EQ(xout.Read(), expected);
}

}  // namespace
