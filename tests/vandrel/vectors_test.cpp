// Reference batches with independently computed results: X and Y within 1e-3 px, Z within
// 1e-2 slice, untracked beads exactly 0, and the statuses after the call; and the same bits
// at every launch shape and worker count.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "synthcase.h"
#include "vandrelbatch.h"

namespace {

// One row of a reference table: the result for one bead in one image.
struct Expected {
    int image, bead;
    double x, y, z;
    int status;
};

// A file that cannot be opened gives an empty vector, which a caller has to check for.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first line is dropped as a header. Commas become spaces so that stream extraction can split
// the fields: "0,1,40.5,48.2,8.1,1" reads as image 0, bead 1, x 40.5, y 48.2, z 8.1, status 1. A
// missing file gives no rows.
std::vector<Expected> ReadExpected(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<Expected> rows;
    while (std::getline(in, line)) {
        for (char& ch : line)
            if (ch == ',') ch = ' ';
        std::istringstream fields(line);
        Expected e{};
        fields >> e.image >> e.bead >> e.x >> e.y >> e.z >> e.status;
        rows.push_back(e);
    }
    return rows;
}

// The parameter is a base name under TRACKER_TEST_DATA; ".dat" holds the input case and ".csv" the
// expected results.
class ReferenceBatch : public testing::TestWithParam<const char*> {};

TEST_P(ReferenceBatch, MatchesTheIndependentResults) {
    const std::string base = std::string(TRACKER_TEST_DATA) + "/" + GetParam();
    const std::vector<unsigned char> bytes = ReadFile(base + ".dat");
    ASSERT_FALSE(bytes.empty());
    CaseFile c;
    const CaseRead read = ParseCaseFile(bytes, c);
    ASSERT_TRUE(read.ok) << read.error;
    HostBatch batch(CaseOf(c));
    batch.Call();
    EXPECT_EQ(batch.Text(9), "No_Errors");
    const std::vector<Expected> expected = ReadExpected(base + ".csv");
    // One row is needed per image and bead, so 3 images of 2 beads need 6. Without this check a
    // short or missing table would pass by comparing less.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(batch.file.images) * batch.beads());
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << "image " << e.image << " bead " << e.bead);
        // Untracked beads are compared exactly, with no tolerance.
        if (e.status == 0) {
            EXPECT_EQ(batch.X(e.image, e.bead), 0.0f);
            EXPECT_EQ(batch.Y(e.image, e.bead), 0.0f);
            EXPECT_EQ(batch.Z(e.image, e.bead), 0.0f);
        } else {
            EXPECT_NEAR(batch.X(e.image, e.bead), e.x, 1e-3);
            EXPECT_NEAR(batch.Y(e.image, e.bead), e.y, 1e-3);
            EXPECT_NEAR(batch.Z(e.image, e.bead), e.z, 1e-2);
        }
        // Status is kept per bead, not per image, so the rows of one bead must agree on whether it
        // is zero. Only zero against nonzero is compared, not the code itself.
        EXPECT_EQ(batch.Status(e.bead) != 0, e.status != 0);
    }
}

// Launch shapes and worker threads spread the work differently, never the sums.
TEST_P(ReferenceBatch, LaunchShapesAndWorkerCountsChangeNoBit) {
    const std::vector<unsigned char> bytes = ReadFile(std::string(TRACKER_TEST_DATA) + "/" + GetParam() + ".dat");
    CaseFile c;
    ASSERT_TRUE(ParseCaseFile(bytes, c).ok);
    HostBatch first(CaseOf(c));
    first.Call();
    ASSERT_EQ(first.Text(9), "No_Errors");
    // The first five numbers go to Call in this order; workers caps the TBB threads, and 0 leaves
    // the default limit.
    const struct {
        int tpb, ipb, bpb, rip, rbp, workers;
    } shapes[] = {{0, 1, 1, 1, 1, 1}, {7, 2, 3, 2, 3, 0}, {64, 8, 4, 1, 8, 2}, {0, 3, 1, 8, 1, 0},
                  {128, 1, 8, 2, 1, 7}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.tpb << " " << s.ipb << " " << s.bpb << " " << s.rip << " " << s.rbp
                                        << " on " << s.workers << " workers");
        // The cap holds only while this object lives, so it is declared outside the if and lasts
        // through the call below; leaving the iteration lifts it before the next shape.
        std::unique_ptr<tbb::global_control> limit;
        if (s.workers > 0)
            limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, s.workers);
        HostBatch b(CaseOf(c));
        b.Call(s.tpb, s.ipb, s.bpb, s.rip, s.rbp);
        ASSERT_EQ(b.Text(9), "No_Errors");
        // Outputs are compared as raw bytes, which is stricter than comparing floats: 0.0 and -0.0
        // would differ.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(b.Outputs()[k], first.Outputs()[k]) << "X, Y, Z, status: " << k;
    }
}

// Each name runs through both tests above, so a new one needs its .dat and its .csv file.
INSTANTIATE_TEST_SUITE_P(Vectors, ReferenceBatch,
                         testing::Values("rings-64", "rings-32-noisy", "rings-128"));

}  // namespace
