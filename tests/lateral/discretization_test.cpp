// Rounding of the first peak, the whole-sample fix, and the phase shift of the spectrum that
// moves a peak by the fraction of a sample still to be removed.
#include <cmath>
#include <string>
#include <vector>

#include "kernel_launch.h"
#include "removediscretization.h"

namespace {

TEST(OriginalFit, RoundsHalvesUpwardInDoublePrecision) {
    const float belowHalf = std::nextafter(0.5f, 0.0f);
    const std::vector<float> delta{2.5f, -2.5f, belowHalf, 3.5f, -1.5f, 10.49f, -0.51f};
    const std::vector<float> expected{3.0f, -2.0f, 0.0f, 4.0f, -1.0f, 10.0f, -1.0f};
    DeviceBuffer<float> d(delta), fit(std::vector<float>(delta.size(), 99.0f));
    // 7 entries as 1 image x 7 beads, covered by 3 work items striding over them.
    LaunchChecked<OriginalFit>(dev::Dim3{1, 1, 1}, dev::Dim3{3, 1, 1}, 1, 7, d.ptr, fit.ptr);
    EXPECT_EQ(fit.Read(), expected);
}

TEST(FitFix, SubtractsWholeSampleFromEveryEntry) {
    DeviceBuffer<float> out(std::vector<float>{10.25f, -3.5f, 7.0f, 0.125f, 5.0f, 6.0f});
    DeviceBuffer<float> fit(std::vector<float>{10.0f, -4.0f, 7.0f, 0.0f, -1.0f, 2.0f});
    LaunchChecked<FitFix>(dev::Dim3{2, 1, 1}, dev::Dim3{2, 1, 1}, 2, 3, out.ptr, fit.ptr);
    EXPECT_EQ(out.Read(), (std::vector<float>{0.25f, 0.5f, 0.0f, 0.125f, 6.0f, 4.0f}));
}

// Shifts the rows of spectrum by delta - fit per row and returns the result.
std::vector<dev::Complex> Shift(int cross, int numofimages, int numofbeads,
                                const std::vector<float>& delta, const std::vector<float>& fit,
                                const std::vector<dev::Complex>& spectrum, int passes = 1) {
    DeviceBuffer<float> d(delta), f(fit);
    DeviceBuffer<dev::Complex> s(spectrum);
    for (int p = 0; p < passes; ++p)
        LaunchChecked<PhaseTrick>(dev::Dim3{2, 1, 1}, dev::Dim3{5, 1, 1}, cross, numofimages,
                                  numofbeads, d.ptr, f.ptr, s.ptr);
    return s.Read();
}

struct FrequencyCase {
    int cross;
    std::vector<int> frequency;  // signed frequency of each bin
};

class PhaseTrickFrequencies : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(PhaseTrickFrequencies, TurnsEachBinBySignedFrequencyAndKeepsMagnitude) {
    const FrequencyCase c = GetParam();
    const float fitdec = 0.25f;
    std::vector<dev::Complex> spectrum(2 * c.cross);
    for (int t = 0; t < 2 * c.cross; ++t) spectrum[t] = {float(1 + t), 0.0f};
    // Row 0 shifts by fitdec, row 1 by nothing.
    const std::vector<dev::Complex> got = Shift(c.cross, 1, 2, {3.0f + fitdec, 7.0f}, {3.0f, 7.0f}, spectrum);
    const double step = 6.2831853 / c.cross * fitdec;
    for (int k = 0; k < c.cross; ++k) {
        const dev::Complex v = got[k];
        EXPECT_NEAR(std::atan2(v.y, v.x) / step, c.frequency[k], 1e-4) << "bin " << k;
        EXPECT_NEAR(std::hypot(v.x, v.y), 1.0 + k, 1e-5 * (1 + k)) << "bin " << k;
        const dev::Complex unshifted = got[c.cross + k];
        EXPECT_NEAR(unshifted.x, spectrum[c.cross + k].x, 1e-5 * unshifted.x) << "bin " << k;
        EXPECT_NEAR(unshifted.y, 0.0f, 1e-5) << "bin " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PhaseTrickFrequencies,
                         ::testing::Values(FrequencyCase{8, {0, 1, 2, 3, 4, -3, -2, -1}},
                                           FrequencyCase{7, {0, 1, 2, 3, -3, -2, -1}}),
                         [](const auto& info) { return "cross" + std::to_string(info.param.cross); });

// The rotation's cos and sin against the maths library's, over every quadrant and far beyond
// the angles a call makes, and the angles the reduction leaves to the library.
TEST(PhaseTrick, RotationAgreesWithCosAndSinAtEveryAngle) {
    std::vector<double> angles{0.0, -0.0, 0.7853981633974483, -2.356194490192345, 3.141592653589793,
                               1.5707963267948966 * 5, -1.5707963267948966 * 7, 999999.9, -999999.9,
                               1e6, -3e7, 1e300, INFINITY, -INFINITY, NAN};
    for (int k = -2000; k <= 2000; ++k) angles.push_back(k * 0.0123456789);
    for (double theta : angles) {
        double c = 0.0, s = 0.0;
        phasetrick::SinCos(theta, &c, &s);
        if (std::isnan(std::cos(theta))) {
            EXPECT_TRUE(std::isnan(c) && std::isnan(s)) << theta;
            continue;
        }
        EXPECT_NEAR(c, std::cos(theta), 1e-11) << theta;
        EXPECT_NEAR(s, std::sin(theta), 1e-11) << theta;
    }
}

TEST(PhaseTrick, NoFractionLeavesEveryBinUnchanged) {
    const int cross = 12;
    std::vector<dev::Complex> spectrum(2 * cross);
    for (int t = 0; t < 2 * cross; ++t) spectrum[t] = {std::sin(0.7f * t) * 3.0f, std::cos(1.3f * t) - 0.5f};
    spectrum[5] = {0.0f, 0.0f};  // a zero bin stays zero
    const std::vector<dev::Complex> got = Shift(cross, 2, 1, {4.0f, -2.0f}, {4.0f, -2.0f}, spectrum);
    for (int t = 0; t < 2 * cross; ++t) {
        EXPECT_NEAR(got[t].x, spectrum[t].x, 1e-6) << t;
        EXPECT_NEAR(got[t].y, spectrum[t].y, 1e-6) << t;
    }
    EXPECT_EQ(got[5].x, 0.0f);
    EXPECT_EQ(got[5].y, 0.0f);
}

// A smooth peak of unit height centred on a fractional sample.
std::vector<dev::Complex> Peak(int cross, double centre) {
    std::vector<dev::Complex> v(cross);
    for (int n = 0; n < cross; ++n) v[n] = {float(std::exp(-(n - centre) * (n - centre) / 8.0)), 0.0f};
    return v;
}

TEST(PhaseTrick, MovesSmoothPeakOntoTheWholeSample) {
    const int cross = 32;
    // Row 0 peaks at 10.3 (delta 10.3, fit 10), row 1 at 20.6 (delta 20.6, fit 21); both lie
    // far enough from the ends for the periodic sequence to be smooth.
    std::vector<dev::Complex> rows = Peak(cross, 10.3);
    const std::vector<dev::Complex> second = Peak(cross, 20.6);
    rows.insert(rows.end(), second.begin(), second.end());
    DeviceBuffer<dev::Complex> buf(rows);
    dev::FftPlan* plan = dev::FftPlanC2C(cross, 2);
    ASSERT_NE(plan, nullptr);
    dev::FftExecC2C(plan, buf.ptr, buf.ptr, dev::FftForward);
    const std::vector<float> delta{10.3f, 20.6f}, fit{10.0f, 21.0f};
    const double shifted[2] = {10.0, 21.0}, twice[2] = {9.7, 21.4};
    for (int pass = 1; pass <= 2; ++pass) {
        // A second pass with the same delta shifts the already shifted spectrum again.
        DeviceBuffer<dev::Complex> back(Shift(cross, 2, 1, delta, fit, buf.Read(), pass));
        dev::FftExecC2C(plan, back.ptr, back.ptr, dev::FftInverse);
        const std::vector<dev::Complex> got = back.Read();
        for (int r = 0; r < 2; ++r) {
            const std::vector<dev::Complex> want = Peak(cross, pass == 1 ? shifted[r] : twice[r]);
            for (int n = 0; n < cross; ++n) {
                EXPECT_NEAR(got[r * cross + n].x / cross, want[n].x, 1e-5) << "pass " << pass << " row " << r << " sample " << n;
                EXPECT_NEAR(got[r * cross + n].y / cross, 0.0, 1e-5) << "pass " << pass << " row " << r << " sample " << n;
            }
        }
    }
    dev::FftDestroy(plan);
}

}  // namespace
