// The sample batch: a well-formed test-case file, beads that drift a little from rough
// positions near them, and a batch that library Vandrel tracks to within the model's
// accuracy.
#include "samplebatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "accuracycheck.h"
#include "casefile.h"
#include "synthcase.h"
#include "vandrelbatch.h"
#include "vandrel.h"

namespace {

// A batch small enough to build in each test. Its 12 slices leave bead heights from 3 to 8.
synth::SampleOptions Small() {
    synth::SampleOptions o;
    o.images = 4;
    o.beads = 3;
    o.rows = 200;
    o.cols = 300;
    o.slices = 12;
    o.seed = 17;
    return o;
}

TEST(SampleBatch, WritesAFileTheReaderAcceptsWithTheRequestedShapes) {
    const synth::SampleOptions o = Small();
    const synth::SampleBatch batch = synth::MakeSampleBatch(o);
    const std::vector<unsigned char> bytes = SerializeCaseFile(CaseFileOf(batch.file));
    CaseFile back;
    const CaseRead read = ParseCaseFile(bytes, back);
    ASSERT_TRUE(read.ok) << read.error;
    // The reader must use up every byte; anything left over would mean that writer and reader
    // disagree on the layout.
    EXPECT_EQ(read.consumed, bytes.size());
    EXPECT_EQ(back.x.size(), size_t(o.beads));
    EXPECT_EQ(back.y.size(), size_t(o.beads));
    EXPECT_EQ(back.cross, o.cross);
    EXPECT_EQ(back.crossthickness, o.crossthickness);
    EXPECT_EQ(back.images, o.images);
    EXPECT_EQ(back.rows, o.rows);
    EXPECT_EQ(back.cols, o.cols);
    // Only the product is checked, so either orientation of the output array passes. The same
    // holds for the amplitudes and corkscrews below.
    EXPECT_EQ(back.xoutrows * back.xoutcols, o.images * o.beads);
    EXPECT_EQ(back.beadstatus, std::vector<uint8_t>(size_t(o.beads), 1));
    EXPECT_EQ(back.threadsused.size(), 1u);
    ASSERT_EQ(back.calibration.size(), size_t(o.beads));
    const int k = o.cross / 2 - o.forgetradius;
    for (const CaseCalibration& c : back.calibration) {
        EXPECT_EQ(c.forgetradius, o.forgetradius);
        EXPECT_EQ(c.cosband.size(), size_t(o.cross - 1));
        EXPECT_EQ(c.realrows, o.slices);
        EXPECT_EQ(c.realcols, k);
        EXPECT_EQ(c.amprows * c.ampcols, o.slices * k);
        EXPECT_EQ(c.corkrows * c.corkcols, o.slices * k);
    }
}

TEST(SampleBatch, BeadsDriftALittleNearTheirRoughPositionsAndInsideTheStack) {
    const synth::SampleOptions o = Small();
    const synth::SampleBatch batch = synth::MakeSampleBatch(o);
    ASSERT_EQ(batch.truth.size(), size_t(o.images * o.beads));
    for (size_t e = 0; e < batch.truth.size(); ++e) {
        const synth::TruthRow& t = batch.truth[e];
        // Truth runs through the beads of one image before the next. CompareWithTruth pairs by
        // this element index, so another order would compare the wrong beads.
        EXPECT_EQ(t.image * o.beads + t.bead, int(e));
        // Beads keep at least 3 slices from either end of the stack: with slices 0 to 11, z stays
        // between 3 and 8.
        EXPECT_GE(t.z, 3.0);
        EXPECT_LE(t.z, o.slices - 4.0);
        EXPECT_NEAR(t.x, batch.file.x[size_t(t.bead)], 3.0);
        EXPECT_NEAR(t.y, batch.file.y[size_t(t.bead)], 3.0);
        // The distances to the four edges each exceed half the window plus 2 pixels, so the window
        // around the bead fits in the image.
        for (double v : {t.x, o.cols - 1 - t.x, t.y, o.rows - 1 - t.y}) EXPECT_GT(v, o.cross / 2 + 2);
        // The first image has no predecessor, so its beads are held against the rough positions.
        // Later images may stray up to 3 pixels from those, but only 1.5 per step.
        if (t.image == 0) {
            EXPECT_NEAR(t.x, batch.file.x[size_t(t.bead)], 1.5);
            EXPECT_NEAR(t.y, batch.file.y[size_t(t.bead)], 1.5);
            continue;
        }
        // The same bead one image earlier lies o.beads elements back.
        const synth::TruthRow& before = batch.truth[e - size_t(o.beads)];
        EXPECT_NEAR(t.x, before.x, 1.5);
        EXPECT_NEAR(t.y, before.y, 1.5);
        EXPECT_NEAR(t.z, before.z, 5.0);
        // Guards against a bead that stands still, which would satisfy all the limits above.
        EXPECT_NE(t.x, before.x);
    }
}

TEST(SampleBatch, SameSeedSameBatch) {
    synth::SampleOptions o = Small();
    o.images = 2;
    const auto a = SerializeCaseFile(CaseFileOf(synth::MakeSampleBatch(o).file));
    EXPECT_EQ(a, SerializeCaseFile(CaseFileOf(synth::MakeSampleBatch(o).file)));
    // A different seed must change the bytes; otherwise the equality above would also hold for a
    // generator that ignores its seed.
    o.seed += 1;
    EXPECT_NE(a, SerializeCaseFile(CaseFileOf(synth::MakeSampleBatch(o).file)));
}

TEST(SampleBatch, RejectsBatchesThatCannotBeTracked) {
    // Each case starts from a fresh copy of the valid options and changes one of them, so a
    // refusal can only come from that change.
    const auto with = [](auto change) {
        synth::SampleOptions o = Small();
        change(o);
        return o;
    };
    const synth::SampleOptions bad[] = {
        with([](auto& o) { o.beads = 0; }),          with([](auto& o) { o.images = 0; }),
        with([](auto& o) { o.cross = 6; }),          with([](auto& o) { o.forgetradius = 32; }),
        with([](auto& o) { o.crossthickness = 0; }), with([](auto& o) { o.slices = 7; }),
        with([](auto& o) { o.photons = -1; }),       with([](auto& o) { o.beads = 20; }),
    };
    for (const synth::SampleOptions& o : bad) EXPECT_THROW(synth::MakeSampleBatch(o), std::invalid_argument);
}

TEST(SampleBatch, TruthCsvHoldsOneLinePerPair) {
    const std::string csv = synth::TruthCsv({{0, 1, 12.5, 7.25, 3.125}, {1, 0, 1, 2, 3}});
    // Values carry six decimals, and the header is the one ReadTruthCsv is tested with.
    EXPECT_EQ(csv, "image,bead,x,y,z\n0,1,12.500000,7.250000,3.125000\n1,0,1.000000,2.000000,3.000000\n");
}

// Vandrel, called as the driver calls it, on a sample batch with shot noise.
TEST(SampleBatch, VandrelTracksTheSampleWithItsTables) {
    synth::SampleOptions o = Small();
    // The image is larger than in Small() to hold a fourth bead, and the stack deeper, so that the
    // heights have more room to vary.
    o.rows = 240;
    o.cols = 320;
    o.beads = 4;
    o.slices = 40;
    const synth::SampleBatch batch = synth::MakeSampleBatch(o);
    // The blocks in b hold both the inputs and the arrays that Vandrel writes to, so b has to
    // outlive the reads below.
    CallBlocks b;
    BuildCallBlocks(batch.file, b);
    char status[1000] = {};
    Vandrel(0, 1, 1, 1, 1, &b.xcell, &b.ycell, batch.file.cross, batch.file.crossthickness, &b.imagecell,
            &b.xoutcell, &b.youtcell, &b.zoutcell, &b.beadcalibrationcell, &b.beadstatuscell, status,
            &b.threadsusedcell);
    EXPECT_EQ(std::strncmp(status, "No_Errors", 9), 0) << status;
    std::vector<synth::TrackedPair> results;
    for (int i = 0; i < o.images * o.beads; ++i) {
        float x, y, z;
        // Outputs are single precision and are read by flat element number. That number is also
        // the index of the tracked pair, matching the order of the truth.
        ah_get(b.xout.data(), 2, size_t(i), &x, sizeof x, 1);
        ah_get(b.yout.data(), 2, size_t(i), &y, sizeof y, 1);
        ah_get(b.zout.data(), 2, size_t(i), &z, sizeof z, 1);
        results.push_back({i, x, y, z});
    }
    const synth::AccuracySummary s = synth::CompareWithTruth(batch.truth, results);
    // All 4 * 4 = 16 pairs must be finite and present; otherwise the error limits below could pass
    // on a few good beads.
    EXPECT_EQ(s.compared, o.images * o.beads);
    EXPECT_LT(s.x.rms, 0.1);
    EXPECT_LT(s.y.rms, 0.1);
    // X and Y errors are in pixels, Z errors in slices.
    EXPECT_LT(s.z.rms, 0.3);
    EXPECT_LT(s.z.largest, 0.8);
    // The statuses are single bytes that begin 4 bytes into the block; bead 2 is at byte 6. A
    // status still set means the bead was not given up.
    for (int bead = 0; bead < o.beads; ++bead) EXPECT_NE(b.beadstatus[4 + size_t(bead)], 0) << bead;
}

}  // namespace
