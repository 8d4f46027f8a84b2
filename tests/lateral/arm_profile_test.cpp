// Arm profiles of both axes: which pixels are averaged, the edge level, the window, and the
// handling of untracked beads.
#include <cmath>
#include <string>
#include <vector>

#include "avgxcrossandprep.h"
#include "avgycrossandprep.h"
#include "kernel_launch.h"

namespace {

constexpr int kRows = 80, kCols = 80;
enum Axis { X, Y };

struct Batch {
    int numofimages;
    std::vector<int> x, y;
    std::vector<unsigned char> status;
    std::vector<unsigned char> image;
};

// A non-separable pattern that differs from image to image.
std::vector<unsigned char> PatternImages(int numofimages) {
    std::vector<unsigned char> image(std::size_t(numofimages) * kRows * kCols);
    for (int i = 0; i < numofimages; ++i)
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                image[(i * kRows + r) * kCols + c] = (i * 37 + r * 11 + c * 7 + (r * c) % 13) % 256;
    return image;
}

// Runs the arm kernel of one axis on a pair launch with surplus work items. The profile and
// the accumulator start with garbage so that every write shows.
void RunArm(Axis axis, const Batch& b, int cross, int crossthickness,
            std::vector<dev::Complex>& profile, std::vector<float>& out) {
    const int nb = int(b.x.size());
    DeviceBuffer<int> x(b.x), y(b.y);
    DeviceBuffer<unsigned char> status(b.status), image(b.image);
    DeviceBuffer<dev::Complex> prof(std::vector<dev::Complex>(std::size_t(b.numofimages) * nb * cross, {5.0f, 5.0f}));
    DeviceBuffer<float> acc(std::vector<float>(std::size_t(b.numofimages) * nb, 7.0f));
    std::vector<double> windows(cross);
    for (int k = 0; k < cross; ++k) windows[k] = ArmWindow(k, cross, axis == X ? kXArmTwoPi : kYArmTwoPi);
    DeviceBuffer<double> window(windows);
    const dev::Dim3 grid{unsigned(b.numofimages + 1) / 2, unsigned(nb + 1) / 2, 1}, block{2, 2, 1};
    if (axis == X)
        LaunchChecked<AvgXCrossAndPrep<uint8_t>>(grid, block, x.ptr, y.ptr, 0, cross, crossthickness, b.numofimages,
                                        nb, kRows, kCols, image.ptr, prof.ptr, status.ptr, acc.ptr,
                                        window.ptr);
    else
        LaunchChecked<AvgYCrossAndPrep<uint8_t>>(grid, block, x.ptr, y.ptr, 0, cross, crossthickness, b.numofimages,
                                        nb, kRows, kCols, image.ptr, prof.ptr, status.ptr, acc.ptr,
                                        window.ptr);
    profile = prof.Read();
    out = acc.Read();
}

struct ArmCase {
    Axis axis;
    int cross, crossthickness, x, y;
    int firstAlong, firstAcross;  // first pixel of the strip along and across the arm
};

// The profile the strip should give: per element the mean across the arm, less the mean of the
// outer cross/4 elements at each end taken over cross/2, times the window of the axis.
std::vector<float> ExpectedProfile(const std::vector<unsigned char>& image, int img, const ArmCase& c) {
    std::vector<float> mean(c.cross);
    for (int k = 0; k < c.cross; ++k) {
        float sum = 0.0f;
        for (int t = 0; t < c.crossthickness; ++t) {
            const int row = c.axis == X ? c.firstAcross + t : c.firstAlong + k;
            const int col = c.axis == X ? c.firstAlong + k : c.firstAcross + t;
            sum += image[(img * kRows + row) * kCols + col];
        }
        mean[k] = sum / float(c.crossthickness);
    }
    double level = 0.0;
    for (int i = 0; i < c.cross / 4; ++i) level += double(mean[i] + mean[c.cross - 1 - i]);
    level /= c.cross / 2;
    const double twopi = c.axis == X ? 6.28318 : 6.2831853;
    std::vector<float> expected(c.cross);
    for (int k = 0; k < c.cross; ++k)
        expected[k] = float((mean[k] - level) * (1.0 - std::cos(k * twopi / (c.cross - 1))) / 2.0);
    return expected;
}

class ArmProfile : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ArmProfile, IsLevelledWindowedMeanOfTheStrip) {
    const ArmCase c = GetParam();
    const Batch b{3, {c.x}, {c.y}, {1}, PatternImages(3)};
    std::vector<dev::Complex> profile;
    std::vector<float> out;
    RunArm(c.axis, b, c.cross, c.crossthickness, profile, out);
    for (int img = 0; img < b.numofimages; ++img) {
        const std::vector<float> expected = ExpectedProfile(b.image, img, c);
        for (int k = 0; k < c.cross; ++k) {
            EXPECT_FLOAT_EQ(profile[img * c.cross + k].x, expected[k]) << "image " << img << " element " << k;
            EXPECT_EQ(profile[img * c.cross + k].y, 0.0f);
        }
        EXPECT_EQ(out[img], 0.0f);
    }
}

// Starts are x - cross/2 and y - crossthickness/2 formed in floating point and truncated
// toward zero; the last element's window differs between the axes' constants.
INSTANTIATE_TEST_SUITE_P(
    Strips, ArmProfile,
    ::testing::Values(ArmCase{X, 8, 1, 20, 50, 16, 49},  // one line: row 49 at rough row 50
                      ArmCase{X, 8, 3, 20, 50, 16, 48},  // rows 48, 49, 50
                      ArmCase{X, 8, 4, 20, 50, 16, 48},  // rows 48 ... 51
                      ArmCase{X, 31, 2, 50, 50, 34, 49},  // odd arm: 34.5 truncates to 34
                      ArmCase{X, 6, 1, 20, 50, 17, 49},  // level over one element each end
                      ArmCase{X, 8, 1, 4, 0, 0, 0},  // across start -0.5 truncates to 0
                      ArmCase{Y, 8, 1, 50, 20, 16, 49},
                      ArmCase{Y, 8, 3, 50, 20, 16, 48},
                      ArmCase{Y, 8, 4, 50, 20, 16, 48},
                      ArmCase{Y, 31, 2, 50, 50, 34, 49},
                      ArmCase{Y, 6, 1, 50, 20, 17, 49},
                      ArmCase{Y, 8, 1, 0, 4, 0, 0}),
    [](const auto& info) {
        const ArmCase& c = info.param;
        return std::string(c.axis == X ? "X" : "Y") + "_cross" + std::to_string(c.cross) + "_thick" +
               std::to_string(c.crossthickness) + "_at" + std::to_string(c.x) + "_" + std::to_string(c.y);
    });

class ArmOfAxis : public ::testing::TestWithParam<Axis> {};

TEST_P(ArmOfAxis, EdgeLevelOfSixElementsIsEndSumOverThree) {
    // Arm values 30, 0, 0, 0, 0, 60: the level is (30 + 60) / 3 = 30.
    Batch b{1, {40}, {40}, {1}, std::vector<unsigned char>(kRows * kCols, 0)};
    const int along0 = 37, line = 39;  // 40 - 3 and 40 - 0.5 truncated
    const int first = GetParam() == X ? line * kCols + along0 : along0 * kCols + line;
    const int step = GetParam() == X ? 1 : kCols;
    b.image[first] = 30;
    b.image[first + 5 * step] = 60;
    std::vector<dev::Complex> profile;
    std::vector<float> out;
    RunArm(GetParam(), b, 6, 1, profile, out);
    for (int k = 1; k < 5; ++k)
        EXPECT_NEAR(profile[k].x, -30.0 * (1.0 - std::cos(k * 6.28318 / 5)) / 2.0, 1e-4) << k;
    EXPECT_NEAR(profile[5].x, 0.0, 1e-6);
}

TEST_P(ArmOfAxis, ConstantImageGivesZeroProfileWhenCrossIsMultipleOfFour) {
    for (int cross : {8, 12, 64}) {
        const Batch b{2, {40, 36}, {40, 44}, {1, 1}, std::vector<unsigned char>(2 * kRows * kCols, 173)};
        std::vector<dev::Complex> profile;
        std::vector<float> out;
        RunArm(GetParam(), b, cross, 3, profile, out);
        for (const dev::Complex& v : profile) {
            EXPECT_EQ(v.x, 0.0f) << "cross " << cross;
            EXPECT_EQ(v.y, 0.0f) << "cross " << cross;
        }
    }
}

TEST_P(ArmOfAxis, UntrackedBeadGetsZeroProfileAndKeepsAccumulator) {
    const int cross = 16;
    const Batch b{2, {30, 40}, {30, 40}, {0, 1}, PatternImages(2)};
    std::vector<dev::Complex> profile;
    std::vector<float> out;
    RunArm(GetParam(), b, cross, 2, profile, out);
    for (int img = 0; img < 2; ++img) {
        const dev::Complex* untracked = &profile[(img * 2 + 0) * cross];
        const dev::Complex* tracked = &profile[(img * 2 + 1) * cross];
        bool trackedNonzero = false;
        for (int k = 0; k < cross; ++k) {
            EXPECT_EQ(untracked[k].x, 0.0f);
            EXPECT_EQ(untracked[k].y, 0.0f);
            EXPECT_EQ(tracked[k].y, 0.0f);
            trackedNonzero = trackedNonzero || tracked[k].x != 0.0f;
        }
        EXPECT_TRUE(trackedNonzero);
        EXPECT_EQ(out[img * 2 + 0], 7.0f);
        EXPECT_EQ(out[img * 2 + 1], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Axes, ArmOfAxis, ::testing::Values(X, Y),
                         [](const auto& info) { return info.param == X ? "X" : "Y"; });

}  // namespace
