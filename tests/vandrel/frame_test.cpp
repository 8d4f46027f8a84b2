// The call frame of Vandrel: threads per block, launch shapes, argument refusals, status text,
// the size fields it leaves unread, beads it cannot measure, and concurrent calls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "flat_tables.h"
#include "vandrelbatch.h"
#include "main.h"
#include "beadmodel.h"

namespace {

// Renders small images of two beads, passes them to Vandrel through Batch, and checks the returned
// values, the status text and the outputs that must stay untouched. Batch supplies a valid default
// call, and a test changes one aspect of it before calling. Refusals come back as text while the
// return value stays 0, so tests read Text instead of relying on the result. Tests that compare
// two calls demand equal floats, while tests against rendered centres allow kWhere.
constexpr int kRows = 96, kCols = 160, kCross = 32;
// These tests check where results land, not accuracy: a bead is measured within this.
constexpr double kWhere = 0.15;

// Images of the synthetic model, bead 0 moving by 0.3 px along x from image to image.
std::vector<uint8_t> BeadImages(int images, const std::vector<std::pair<double, double>>& centres) {
    synth::BeadParams p;
    p.photons = 0;
    // The seed is fixed, so each call starts from the same generator state. Tests that compare
    // separately built batches for exact equality depend on this.
    std::mt19937_64 rng(4);
    std::vector<uint8_t> px;
    for (int i = 0; i < images; ++i) {
        std::vector<synth::Bead> beads;
        // beads is empty only while bead 0 is being added, so the drift reaches that bead alone: a
        // centre of 40.25 becomes 40.55 in image 1, while bead 1 stays put.
        for (auto [cx, cy] : centres) beads.push_back({cx + (beads.empty() ? 0.3 * i : 0.0), cy, 8.0});
        const std::vector<uint8_t> img = synth::Render(p, kRows, kCols, beads, rng);
        px.insert(px.end(), img.begin(), img.end());
    }
    return px;
}

struct Batch : HostBatch {
    // The start positions are whole pixels close to the rendered centres. The images show beads at
    // (40.25, 48.25) and (120.0, 50.5) whatever bx and by say, so a test that moves a start
    // position does not move the bead in the picture.
    explicit Batch(int images = 2, std::vector<int32_t> bx = {40, 120}, std::vector<int32_t> by = {48, 50},
                   std::vector<VandrelTables> tables = {FlatTables(kCross, 10, 0), FlatTables(kCross, 10, 0)})
        : HostBatch(bx, by, images, kRows, kCols, BeadImages(images, {{40.25, 48.25}, {120.0, 50.5}}),
                    tables, kCross, 1) {}
};

// An untracked bead reports 0 for X, Y and Z in every image and leaves with status 0.
void ExpectUnmeasured(const Batch& b, int bead) {
    for (int i = 0; i < b.file.images; ++i) {
        EXPECT_EQ(b.X(i, bead), 0.0f);
        EXPECT_EQ(b.Y(i, bead), 0.0f);
        EXPECT_EQ(b.Z(i, bead), 0.0f);
    }
    EXPECT_EQ(b.Status(bead), 0);
}

// The two kinds of grid round differently. 1024 elements in blocks of 256 expect 5 blocks, one
// more than the exact quotient, and 3 elements expect 1. The pair grid rounds up: 5 in twos and 3
// in ones both give 3. The radial grid flattens its two counts into x: 5 in twos is 3, 7 in threes
// is 3, and 3 x 3 = 9.
TEST(LaunchShapes, FollowTheUnsignedAndSignedArithmetic) {
    EXPECT_EQ(ElementGrid(1024, 256).x, 5u);
    EXPECT_EQ(ElementGrid(3, 256).x, 1u);
    EXPECT_EQ(PairGrid(5, 3, 2, 1).x, 3u);
    EXPECT_EQ(PairGrid(5, 3, 2, 1).y, 3u);
    const dev::Dim3 radial = RadialGrid(5, 7, 2, 3);
    EXPECT_EQ(radial.x, 9u);
    EXPECT_EQ(radial.y, 1u);
    EXPECT_EQ(radial.z, 1u);
}

TEST(Frame, ThreadsUsedIsTheDeviceLimitOrTheGivenCount) {
    // A count of 0 asks for the limit, 1024 here. 7 covers a count that is neither a power of two
    // nor a divisor of the image size.
    for (auto [tpb, expected] : {std::pair{0, 1024.0f}, {256, 256.0f}, {7, 7.0f}}) {
        Batch b;
        EXPECT_EQ(b.Call(tpb), 0);
        EXPECT_EQ(b.ThreadsUsed(), expected);
        EXPECT_EQ(b.Text(9), "No_Errors");
    }
}

TEST(Frame, StatusTextHasNoTerminatingZero) {
    Batch b;
    b.Call();
    // One character more than the message is read: the tenth must still be the filler '#', which a
    // terminating zero would have replaced.
    EXPECT_EQ(b.Text(10), "No_Errors#");
}

TEST(Frame, MeasuresBeadsImageMajor) {
    Batch b;
    b.Call();
    EXPECT_NEAR(b.X(0, 0), 40.25, kWhere);
    EXPECT_NEAR(b.Y(0, 0), 48.25, kWhere);
    EXPECT_NEAR(b.X(0, 1), 120.0, kWhere);
    EXPECT_NEAR(b.Y(0, 1), 50.5, kWhere);
    // Reads by raw element index to pin the layout: with 2 beads, image 1 starts at element 2.
    // Bead 0 has drifted by 0.3, twice the tolerance, so a value taken from image 0 would not pass
    // as 40.55.
    EXPECT_NEAR(HostBatch::At(b.blocks.xout, 2), 40.55, kWhere);  // image 1, bead 0
    EXPECT_NEAR(HostBatch::At(b.blocks.xout, 3), 120.0, kWhere);  // image 1, bead 1
}

TEST(Frame, AnyNonzeroStatusByteIsTracked) {
    Batch b;
    // The elements follow one 4-byte size field, so bytes 4 and 5 are the statuses of beads 0 and
    // 1.
    b.blocks.beadstatus[4] = 2;
    b.blocks.beadstatus[5] = 0;
    b.Call();
    EXPECT_NEAR(b.X(0, 0), 40.25, kWhere);
    ExpectUnmeasured(b, 1);
}

TEST(Frame, SizeFieldsItDoesNotReadMayBeZero) {
    Batch normal;
    normal.Call();
    // y holds a third entry that matches no bead. The results must equal those of the normal
    // batch, so the bead count may not come from y.
    Batch b(2, {40, 120}, {48, 50, 12345});
    for (std::vector<unsigned char>* blk : {&b.blocks.xout, &b.blocks.yout, &b.blocks.zout})
        for (int d = 0; d < 2; ++d) ah_set_dim(blk->data(), d, 0);
    ah_set_dim(b.blocks.threadsused.data(), 0, 0);
    ah_set_dim(b.blocks.beadcalibration.data(), 0, 0);
    b.Call();
    EXPECT_EQ(b.Text(9), "No_Errors");
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(b.X(i, k), normal.X(i, k));
            EXPECT_EQ(b.Y(i, k), normal.Y(i, k));
        }
}

// One refused call. spoil damages the batch and may be null when a launch number alone is at
// fault. The numbers default to a valid launch, so a row lists them only up to the one it breaks:
// nullptr, 0, 1, 0 sets beadsperblock to 0.
struct RefusalCase {
    const char* text;
    std::function<void(Batch&)> spoil;
    int tpb = 0, ipb = 1, bpb = 1, rip = 1, rbp = 1;
};

// Every refusal is made before any output is written (the limits of sizes and launch shapes:
// limits_test).
TEST(Frame, RefusesArgumentsOutsideTheGuarantees) {
    const auto setDim = [](std::vector<unsigned char>& blk, int d, int v) { ah_set_dim(blk.data(), d, v); };
    // Each row breaks a single rule, so the expected text cannot come from another check. The
    // cross values 4 and 1025 lie just outside the accepted range 5 .. 1024.
    const RefusalCase cases[] = {
        {"invalid argument: threadsperblock must be 0 or positive", nullptr, -1},
        {"invalid argument: imagesperblock must be at least 1", nullptr, 0, 0},
        {"invalid argument: beadsperblock must be at least 1", nullptr, 0, 1, 0},
        {"invalid argument: radimagesperblock must be at least 1", nullptr, 0, 1, 1, 0},
        {"invalid argument: radbeadsperblock must be at least 1", nullptr, 0, 1, 1, 1, 0},
        {"invalid argument: cross must be at least 5", [](Batch& b) { b.file.cross = 4; }},
        {"invalid argument: cross must be at most 1024", [](Batch& b) { b.file.cross = 1025; }},
        {"invalid argument: crossthickness must be at least 1", [](Batch& b) { b.file.crossthickness = 0; }},
        {"invalid argument: x must hold at least one bead", [&](Batch& b) { setDim(b.blocks.x, 0, 0); }},
        {"invalid argument: image must hold at least one image", [&](Batch& b) { setDim(b.blocks.image, 0, 0); }},
        {"invalid argument: image rows and columns must be at least 1", [&](Batch& b) { setDim(b.blocks.image, 2, 0); }},
        {"invalid argument: beadcalibration record 1 holds a null handle",
         [](Batch& b) { b.blocks.tables[1].amplitudes.cell = nullptr; }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.text);
        Batch b;
        if (c.spoil) c.spoil(b);
        // A refusal still returns 0; only the text reveals it.
        EXPECT_EQ(b.Call(c.tpb, c.ipb, c.bpb, c.rip, c.rbp), 0);
        const std::string expected = c.text;
        EXPECT_EQ(b.Text(expected.size() + 1), expected + "#");
        // These are the values the blocks held before the call: a refusal must leave the thread
        // count, the positions and the statuses as they were.
        EXPECT_EQ(b.ThreadsUsed(), -1.0f);
        EXPECT_EQ(b.X(0, 0), kUnwritten);
        EXPECT_EQ(b.Status(0), 1);
    }
}

TEST(Frame, NullHandleIsRefused) {
    Batch b;
    CallBlocks& k = b.blocks;
    // Calls Vandrel directly so that the y handle itself is null, rather than a handle to a cell
    // that holds null.
    EXPECT_EQ(Vandrel(0, 1, 1, 1, 1, &k.xcell, nullptr, kCross, 1, &k.imagecell, &k.xoutcell, &k.youtcell,
                      &k.zoutcell, &k.beadcalibrationcell, &k.beadstatuscell, b.errorstring,
                      &k.threadsusedcell),
              0);
    EXPECT_EQ(b.Text(36), "invalid argument: y is a null handle");
}

TEST(Frame, BeadWhoseArmLeavesTheImageIsNotMeasured) {
    // Bead 1 roughly at column 150: its X arm would reach column 166 of a 160-column image.
    Batch b(2, {40, 150}, {48, 50});
    b.Call();
    EXPECT_EQ(b.Text(9), "No_Errors");
    EXPECT_NEAR(b.X(0, 0), 40.25, kWhere);
    ExpectUnmeasured(b, 1);
}

// The arguments are x, y, cross, thickness, rows and columns. An arm starts at the centre minus
// cross / 2 and covers cross pixels, so with 128 columns and cross 32 the last accepted x is 128 -
// 32 + 16 = 112.
TEST(Frame, ArmsInsideFollowsTheStripOrigins) {
    EXPECT_TRUE(ArmsInside(16, 16, 32, 1, 96, 128));   // columns 0 .. 31
    EXPECT_FALSE(ArmsInside(15, 40, 32, 1, 96, 128));  // column -1
    EXPECT_TRUE(ArmsInside(112, 40, 32, 1, 96, 128));  // columns 96 .. 127
    EXPECT_FALSE(ArmsInside(113, 40, 32, 1, 96, 128));
    EXPECT_FALSE(ArmsInside(40, 81, 32, 1, 96, 128));  // rows 65 .. 96
    EXPECT_FALSE(ArmsInside(0, 40, 5, 1, 96, 128));  // trunc(-2.5) = -2
}

struct CalibrationCase {
    std::function<void(VandrelTables&)> spoil;
    const char* problem;
};

TEST(Frame, UnusableCalibrationRecordLeavesOnlyItsBeadUnmeasured) {
    // The tables start with forgetradius 2, 10 rows, 14 columns and a cosband of 31. Where a case
    // shrinks a table it resizes the data with the size field, so the block stays consistent and
    // only its fit to the cross is wrong. With forgetradius 3 there are 16 - 3 = 13 radii: the 14
    // columns of the other tables still suffice, but Real has one too many.
    const CalibrationCase cases[] = {
        {[](VandrelTables& t) { t.forgetradius = 16; }, "forgetradius 16 is outside 0 .. 15"},
        {[](VandrelTables& t) { t.forgetradius = -1; }, "forgetradius -1 is outside 0 .. 15"},
        {[](VandrelTables& t) { t.cosband.resize(30); }, "CosBandLength 30 is below cross - 1 = 31"},
        {[](VandrelTables& t) { t.forgetradius = 3; }, "RealCol 14 exceeds cross/2 - forgetradius = 13"},
        {[](VandrelTables& t) { t.amplitudes.resize(10 * --t.AmpCol); }, "AmpCol 13 is below cross/2 - forgetradius = 14"},
        {[](VandrelTables& t) { t.corkscrews.resize(20 * --t.CorkCol); }, "CorkCol 13 is below cross/2 - forgetradius = 14"},
        {[](VandrelTables& t) { t.amplitudes.resize(14 * --t.AmpRow); }, "AmpRow 9 is below RealRow 10"},
        {[](VandrelTables& t) { t.corkscrews.resize(28 * --t.CorkRow); }, "CorkRow 9 is below RealRow 10"},
    };
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(c.problem);
        VandrelTables bad = FlatTables(kCross, 10, 0);
        c.spoil(bad);
        Batch b(2, {40, 120}, {48, 50}, {FlatTables(kCross, 10, 0), bad});
        b.Call();
        const std::string expected = std::string("invalid calibration: bead 1: ") + c.problem;
        EXPECT_EQ(b.Text(expected.size() + 1), expected + "#");
        EXPECT_LE(expected.size(), static_cast<std::size_t>(VANDREL_STATUS_TEXT_MAX));
        EXPECT_NEAR(b.X(0, 0), 40.25, kWhere);
        // The bead is reported as 0 and not left unwritten, so the refusal of its tables differs
        // from the refusal of a whole call, which writes nothing.
        EXPECT_EQ(b.X(0, 1), 0.0f);
        EXPECT_EQ(b.Status(1), 0);
    }
}

// Calls large enough that the device memory of one is kept for the next: a kernel that read
// memory it did not write would see zeros in the first call and old results later.
TEST(Frame, CallsOnKeptDeviceMemoryMatchTheFirstCall) {
    // The sizes differ on purpose: the 120-image call overwrites only part of what a 150-image
    // call needs, so leftovers of both could show up in the next result.
    Batch first(150), other(120);
    first.Call();
    std::vector<float> x, y, z;
    for (int i = 0; i < 150; ++i)
        for (int k = 0; k < 2; ++k) {
            x.push_back(first.X(i, k));
            y.push_back(first.Y(i, k));
            z.push_back(first.Z(i, k));
        }
    for (int round = 0; round < 2; ++round) {
        // The status block is input and output at once, so Track(1) comes before every repeated
        // call.
        other.Track(1);
        other.Call();
        first.Track(1);
        first.Call();
        EXPECT_EQ(first.Text(9), "No_Errors");
        for (int i = 0; i < 150; ++i)
            for (int k = 0; k < 2; ++k) {
                const std::size_t n = static_cast<std::size_t>(i) * 2 + k;
                ASSERT_EQ(first.X(i, k), x[n]) << "image " << i << " bead " << k;
                ASSERT_EQ(first.Y(i, k), y[n]) << "image " << i << " bead " << k;
                // NaN compares unequal even to itself, so whether Z is a number is compared first
                // and its value only when it is one.
                ASSERT_EQ(std::isnan(first.Z(i, k)), std::isnan(z[n]));
                if (!std::isnan(z[n])) {
                    ASSERT_EQ(first.Z(i, k), z[n]);
                }
            }
    }
}

TEST(Frame, ConcurrentCallsMatchSerialCallsAndKeepTheirOwnErrors) {
    Batch reference;
    reference.Call();
    constexpr int kThreads = 8;
    std::vector<std::unique_ptr<Batch>> batches;
    for (int t = 0; t < kThreads; ++t) batches.push_back(std::make_unique<Batch>());
    std::vector<std::thread> threads;
    // Each thread works on its own batch, so anything shared between them lies behind Vandrel. t
    // is captured by value because the loop goes on changing it. Thread 0 asks for 32 x 64 x 1 =
    // 2048 work items and is refused each time, while the others must succeed and never see its
    // message.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 5; ++k) {
                batches[t]->Track(1);
                batches[t]->Call(0, 1, 1, t == 0 ? 64 : 1, 1);
            }
        });
    // Results are read only after every thread has finished, which keeps the checks free of races.
    for (std::thread& th : threads) th.join();
    const std::string refused =
        "invalid configuration argument: cross x radimagesperblock x radbeadsperblock = 2048 exceeds 1024 work "
        "items per block";
    EXPECT_EQ(batches[0]->Text(refused.size()), refused);
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(batches[t]->Text(9), "No_Errors");
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(batches[t]->X(i, k), reference.X(i, k));
                EXPECT_EQ(batches[t]->Y(i, k), reference.Y(i, k));
                EXPECT_EQ(std::isnan(batches[t]->Z(i, k)), std::isnan(reference.Z(i, k)));
            }
    }
}

}  // namespace
