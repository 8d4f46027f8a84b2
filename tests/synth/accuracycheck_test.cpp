// The accuracy check: the driver's result lines, the truth CSV, and the pairing between them.
#include "accuracycheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// Of the twelve lines with text, only the four well-formed results count. "3c" has a letter other
// than a or b, "4a" has two values and "5a" carries text after its third, so each is dropped
// without an error.
TEST(AccuracyCheck, ReadsResultLinesAndSkipsEverythingElse) {
    std::istringstream out(
        "1\n3265736\n3265736\n\n"
        "0a: 136.529 | 103.912 | 47.1419\n"
        "0b: 1 | 2 | 3\n"
        "12a: 4 | 5 | nan\n"
        "12b: 1e+06 | -2.5 | 0.000125\n"
        "3c: 1 | 2 | 3\n"
        "4a: 1 | 2\n"
        "5a: 1 | 2 | 3 extra\n"
        "No_Errors\n");
    const std::vector<synth::TrackedPair> p = synth::ReadDriverOutput(out);
    ASSERT_EQ(p.size(), 4u);
    // The index is twice the number plus 0 for a or 1 for b: "12a" gives 2 * 12 + 0 = 24 and "12b"
    // gives 25.
    const int index[] = {0, 1, 24, 25};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p[i].index, index[i]) << i;
    EXPECT_DOUBLE_EQ(p[0].x, 136.529);
    EXPECT_DOUBLE_EQ(p[0].z, 47.1419);
    // A nan is kept as a value, so that the comparison can count it as not finite instead of
    // missing.
    EXPECT_TRUE(std::isnan(p[2].z));
    EXPECT_DOUBLE_EQ(p[3].x, 1e6);
    EXPECT_DOUBLE_EQ(p[3].y, -2.5);
}

TEST(AccuracyCheck, ReadsTruthAndNamesABadLine) {
    std::istringstream good("image,bead,x,y,z\n0,1,12.5,7.25,3.125\n1,0,1,2,3\n");
    const std::vector<synth::TruthRow> t = synth::ReadTruthCsv(good);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].bead, 1);
    EXPECT_DOUBLE_EQ(t[0].y, 7.25);
    EXPECT_EQ(t[1].image, 1);
    std::istringstream bad("image,bead,x,y,z\n0,1,12.5,7.25,3.125\n1,0,1,2\n");
    try {
        synth::ReadTruthCsv(bad);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
}

// With 3 beads, element i is image i / 3, bead i % 3, while the driver labels it i / 2 and
// a letter: the line "2a" is element 4, image 1, bead 1.
TEST(AccuracyCheck, PairsResultsWithTruthByElementIndex) {
    std::vector<synth::TruthRow> truth;
    for (int image = 0; image < 2; ++image)
        for (int bead = 0; bead < 3; ++bead) truth.push_back({image, bead, 10.0 * bead, 20.0 + image, 5.0});
    // Truth for image 1 is y 21, z 5. So "1b" (element 3) is off by 0.3 in x, and "2a" by 0.4 in y
    // and 1 in z; "2b" has no usable x.
    std::istringstream out(
        "0a: 0 | 20 | 5\n0b: 10 | 20 | 5\n1a: 20 | 20 | 5\n"
        "1b: 0.3 | 21 | 5\n2a: 10 | 20.6 | 4\n2b: nan | 21 | 5\n");
    const synth::AccuracySummary s = synth::CompareWithTruth(truth, synth::ReadDriverOutput(out));
    EXPECT_EQ(s.compared, 5);
    EXPECT_EQ(s.notfinite, 1);
    EXPECT_EQ(s.untracked, 0);
    // The divisor is the 5 compared pairs; the pair with the nan is left out of it.
    EXPECT_NEAR(s.x.rms, std::sqrt(0.09 / 5), 1e-12);
    EXPECT_NEAR(s.x.largest, 0.3, 1e-12);
    EXPECT_NEAR(s.y.largest, 0.4, 1e-12);
    EXPECT_NEAR(s.z.rms, std::sqrt(1.0 / 5), 1e-12);
    EXPECT_NEAR(s.z.largest, 1.0, 1e-12);

    // Elements 1 to 5 have no result line and count as untracked, without adding to the errors.
    std::istringstream partial("0a: 0 | 20 | 5\n");
    const synth::AccuracySummary p = synth::CompareWithTruth(truth, synth::ReadDriverOutput(partial));
    EXPECT_EQ(p.compared, 1);
    EXPECT_EQ(p.untracked, 5);
    EXPECT_EQ(p.x.rms, 0.0);
}

}  // namespace
