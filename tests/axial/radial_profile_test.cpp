// Radial profile kernels: ring binning of the window pixels and the mirrored output rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "calculateradialprofile1.h"
#include "calculateradialprofile2.h"
#include "kernel_launch.h"
#include "main.h"
#include "quadrantbins.h"

namespace {

constexpr float kUnwritten = -7.0f;

struct Batch {
    int cross, numofimages, numofbeads, numrows, numcols;
    std::vector<unsigned char> image;  // exactly numofimages x numrows x numcols
    std::vector<float> x, y;           // one per pair
    std::vector<unsigned char> beadstatus;
};

struct Profiles {
    std::vector<float> radinprofile;         // cross floats per pair
    std::vector<dev::Complex> radprofileout;  // cross - 1 per pair
};

// Both kernels, launched as the pipeline does with several images and beads per block; every
// output element starts as kUnwritten.
Profiles RunRadial(const Batch& b, unsigned perblock = 2) {
    const int pairs = b.numofimages * b.numofbeads;
    DeviceBuffer<unsigned char> image(b.image), status(b.beadstatus);
    DeviceBuffer<float> x(b.x), y(b.y);
    DeviceBuffer<float> in(std::vector<float>(pairs * b.cross, kUnwritten));
    DeviceBuffer<dev::Complex> out(
        std::vector<dev::Complex>(pairs * (b.cross - 1), {kUnwritten, kUnwritten}));
    const dev::Dim3 radblock = {unsigned(b.cross), perblock, perblock};
    const dev::Dim3 radgrid = RadialGrid(b.numofimages, b.numofbeads, perblock, perblock);
    LaunchPhasedChecked<CalculateRadialProfile1Accumulate<uint8_t>, CalculateRadialProfile1Combine<uint8_t>>(
        radgrid, radblock, radialbins::ScratchBytes(b.cross, radblock), b.cross, b.numofimages, b.numofbeads, b.numcols, b.numrows, x.ptr,
        y.ptr, out.ptr, image.ptr, status.ptr, in.ptr);
    const dev::Dim3 pairblock = {perblock, perblock, 1};
    const dev::Dim3 pairgrid = {CeilDiv(b.numofimages, perblock), CeilDiv(b.numofbeads, perblock), 1};
    LaunchChecked<CalculateRadialProfile2>(pairgrid, pairblock, b.cross, b.numofimages,
                                           b.numofbeads, b.numcols, b.numrows, x.ptr, y.ptr,
                                           out.ptr, image.ptr, status.ptr, in.ptr);
    return {in.Read(), out.Read()};
}

Batch OneBead(int cross, int rows, int cols, float x, float y, unsigned char fill) {
    return {cross, 1, 1, rows, cols, std::vector<unsigned char>(rows * cols, fill), {x}, {y}, {1}};
}

// Bin sums and weights over all image pixels closer than cross / 2 to the centre, in double.
std::vector<double> ReferenceBins(const Batch& b, int image, float x, float y) {
    const int h = b.cross / 2;
    std::vector<double> bins(2 * h, 0.0);
    if (std::isnan(x) || std::isnan(y)) return bins;
    for (int q = 0; q < b.numrows; ++q)
        for (int c = 0; c < b.numcols; ++c) {
            const double d = std::hypot(double(c) - x, double(q) - y);
            if (d >= h) continue;
            const int k = int(d);
            const double frac = d - k, p = b.image[(image * b.numrows + q) * b.numcols + c];
            bins[2 * k] += (1 - frac) * p;
            bins[2 * k + 1] += 1 - frac;
            if (k + 1 < h) {
                bins[2 * k + 2] += frac * p;
                bins[2 * k + 3] += frac;
            }
        }
    return bins;
}

// The partial tables and bins of both bin kernels fit a block's scratch at every cross the
// argument checks accept, with as many pairs to a radial block as its 1024 items hold.
TEST(RadialProfile, PartialTablesFitTheBlockScratchAtEveryCross) {
    for (int cross = 5; cross <= kMaxCross; ++cross) {
        const unsigned pairs = 1024 / cross;
        EXPECT_LE(radialbins::ScratchBytes(cross, {unsigned(cross), pairs, 1}), dev::kMaxScratchBytes) << cross;
        EXPECT_LE(quadrant::ScratchBytes(cross), dev::kMaxScratchBytes) << cross;
        EXPECT_GE(quadrant::Lanes(cross), 1) << cross;
    }
}

TEST(RadialProfile, UniformImageGivesItsValueInEveryBinAndAConstantRealRow) {
    struct Case {
        int cross;
        float x, y;
    };
    for (const Case c : {Case{8, 20.0f, 20.0f}, Case{10, 19.3f, 21.6f}, Case{11, 20.5f, 18.25f},
                         Case{64, 40.7f, 39.1f}}) {
        SCOPED_TRACE(testing::Message() << "cross " << c.cross << " at " << c.x << ", " << c.y);
        const Profiles p = RunRadial(OneBead(c.cross, 80, 90, c.x, c.y, 100));
        const int h = c.cross / 2;
        for (int b = 0; b < h; ++b)
            EXPECT_NEAR(p.radinprofile[2 * b] / p.radinprofile[2 * b + 1], 100.0f, 1e-3f) << b;
        for (int m = 0; m < 2 * h - 1; ++m) {
            EXPECT_NEAR(p.radprofileout[m].x, 100.0f, 1e-3f) << m;
            EXPECT_EQ(p.radprofileout[m].y, 0.0f) << m;
        }
        if (c.cross % 2 != 0) {
            EXPECT_EQ(p.radprofileout[c.cross - 2].x, 0.0f);
            EXPECT_EQ(p.radprofileout[c.cross - 2].y, 0.0f);
        }
    }
}

TEST(RadialProfile, SinglePixelIsSplitBetweenTheTwoNearestExistingBins) {
    struct Case {
        const char* name;
        int cross;
        float x, y;
        int column, row;
        std::vector<float> sums;  // expected weighted sum of each bin
    };
    const Case cases[] = {
        {"whole-pixel centre: own pixel wholly in bin 0", 8, 10.0f, 10.0f, 10, 10, {80, 0, 0, 0}},
        {"distance 2.25: three quarters to bin 2, a quarter to bin 3", 8, 10.25f, 10.0f, 8, 10,
         {0, 0, 60, 20}},
        {"distance 2.25 with cross 6: bin 3 does not exist", 6, 10.25f, 10.0f, 8, 10, {0, 0, 60}},
        {"distance 2.25 along the rows", 8, 10.0f, 9.75f, 10, 12, {0, 0, 60, 20}},
        {"distance exactly cross / 2 adds nothing", 6, 10.0f, 10.0f, 13, 10, {0, 0, 0}},
    };
    // A second, untracked bead owns the row behind: a share given to a bin that does not
    // exist would land there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch b = {c.cross, 1, 2, 20, 24, std::vector<unsigned char>(20 * 24, 0),
                   {c.x, c.x}, {c.y, c.y}, {1, 0}};
        b.image[c.row * b.numcols + c.column] = 80;
        const Profiles p = RunRadial(b);
        for (int k = 0; k < c.cross / 2; ++k) EXPECT_FLOAT_EQ(p.radinprofile[2 * k], c.sums[k]) << k;
        for (int e = c.cross; e < 2 * c.cross; ++e) EXPECT_EQ(p.radinprofile[e], kUnwritten) << e;
    }
}

TEST(RadialProfile, WholePixelCentreGivesBinZeroTheWeightOfItsOwnPixelOnly) {
    Batch b = OneBead(8, 20, 20, 10.0f, 10.0f, 0);
    b.image[10 * 20 + 10] = 80;
    const Profiles p = RunRadial(b);
    EXPECT_FLOAT_EQ(p.radinprofile[1], 1.0f);
    EXPECT_FLOAT_EQ(p.radprofileout[3].x, 80.0f);
}

// Beads inside, across each corner, wholly outside (far off, and with windows just past the
// left and the right edge) and at a position that is not a number, on an image allocated at
// exactly its size: only pixels inside the image count. The crosses give windows of one part
// of a run of columns, and of several runs whose first and last are cut by the image's edges.
TEST(RadialProfile, WindowsMatchTheBinsOfThePixelsInsideTheImage) {
    struct Case {
        int cross, rows, cols;
        float xs[8], ys[8];
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {10, 30, 32, {20.3f, 2.3f, 29.7f, 0.0f, -50.0f, nan, -8.3f, 39.6f},
         {17.8f, 3.6f, 27.2f, 29.0f, 10.0f, 10.0f, 12.0f, 20.0f}},
        {37, 70, 75, {37.6f, 5.2f, 70.4f, 0.0f, -90.0f, nan, -17.7f, 91.8f},
         {35.3f, 8.9f, 64.1f, 69.0f, 30.0f, 30.0f, 20.0f, 40.0f}},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cross " << c.cross);
        Batch b = {c.cross, 2, 8, c.rows, c.cols, {}, {}, {}, {1, 1, 1, 1, 1, 1, 1, 1}};
        b.image.resize(b.numofimages * b.numrows * b.numcols);
        for (unsigned char& p : b.image) p = static_cast<unsigned char>(random() % 256);
        for (int i = 0; i < b.numofimages; ++i)
            for (int k = 0; k < b.numofbeads; ++k) {
                b.x.push_back(c.xs[k] + 0.5f * i);
                b.y.push_back(c.ys[k] - 0.25f * i);
            }
        const Profiles p = RunRadial(b);
        const int h = b.cross / 2;
        for (int r = 0; r < b.numofimages * b.numofbeads; ++r) {
            SCOPED_TRACE(testing::Message() << "pair " << r);
            const std::vector<double> want = ReferenceBins(b, r / b.numofbeads, b.x[r], b.y[r]);
            for (int e = 0; e < 2 * h; ++e)
                EXPECT_NEAR(p.radinprofile[r * b.cross + e], want[e], 1e-4 * (1 + want[e])) << e;
            for (int k = 0; k < h; ++k) {
                const double mean = want[2 * k + 1] > 0 ? want[2 * k] / want[2 * k + 1] : 0.0;
                EXPECT_NEAR(p.radprofileout[r * (b.cross - 1) + h - 1 + k].x, mean, 1e-3) << k;
            }
        }
    }
}

TEST(RadialProfile, SecondKernelMirrorsTheBinMeansAroundTheCentre) {
    struct Case {
        int cross;
        std::vector<float> bins;                // sum, weight per bin
        std::vector<float> row;                 // expected real parts
    };
    const Case cases[] = {
        {8, {40, 1, 60, 2, 0, 0, 90, 3}, {30, 0, 30, 40, 30, 0, 30}},
        {7, {5, 0.5f, 20, 1, 30, 1}, {30, 20, 10, 20, 30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cross " << c.cross);
        std::vector<float> in = c.bins;
        in.resize(c.cross, kUnwritten);
        DeviceBuffer<float> radinprofile(in);
        DeviceBuffer<dev::Complex> out(std::vector<dev::Complex>(c.cross - 1, {kUnwritten, kUnwritten}));
        const std::vector<unsigned char> tracked = {1};
        DeviceBuffer<unsigned char> status(tracked);
        LaunchChecked<CalculateRadialProfile2>({1, 1, 1}, {1, 1, 1}, c.cross, 1, 1, 0, 0, nullptr,
                                               nullptr, out.ptr, nullptr, status.ptr,
                                               radinprofile.ptr);
        const std::vector<dev::Complex> row = out.Read();
        for (int m = 0; m < c.cross - 1; ++m) {
            EXPECT_FLOAT_EQ(row[m].x, c.row[m]) << m;
            EXPECT_EQ(row[m].y, 0.0f) << m;
        }
    }
}

TEST(RadialProfile, UntrackedBeadKeepsItsScratchRowsAndGetsZeroRows) {
    for (const int cross : {8, 9}) {
        SCOPED_TRACE(testing::Message() << "cross " << cross);
        Batch b = {cross, 3, 2, 40, 40, std::vector<unsigned char>(3 * 40 * 40, 100),
                   {}, {}, {1, 0}};
        b.x.assign(6, 20.0f);
        b.y.assign(6, 20.0f);
        const Profiles p = RunRadial(b);
        for (int r = 0; r < 6; ++r) {
            const bool tracked = r % 2 == 0;
            for (int e = 0; e < cross - 1; ++e) {
                const dev::Complex v = p.radprofileout[r * (cross - 1) + e];
                const bool mirrored = e < 2 * (cross / 2) - 1;
                EXPECT_NEAR(v.x, tracked && mirrored ? 100.0f : 0.0f, 1e-3f) << r << " " << e;
                EXPECT_EQ(v.y, 0.0f) << r << " " << e;
            }
            if (tracked) continue;
            for (int e = 0; e < cross; ++e) EXPECT_EQ(p.radinprofile[r * cross + e], kUnwritten);
        }
    }
}

}  // namespace
