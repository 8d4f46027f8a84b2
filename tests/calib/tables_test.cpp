// The C interface builds the tables that the builder made before it became library Trackcal,
// bit for bit, from 8-bit frames; in single precision the same values rounded; and the same
// from many threads at once.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "stacks.h"

namespace {

using namespace calibtest;

// Kestrum plans its lateral transforms by measuring, and measured plans may differ from run to
// run in the last bits of a centre. The plans of the recorded tables are loaded first so that
// every run plans alike.
class RecordedPlans : public ::testing::Environment {
    // GoogleTest calls this once before the first test, and a fatal failure here keeps the tests
    // from running. The import returns zero when it fails, and the plans it loads go into FFTW's
    // process-wide store, where later planning finds them.
    void SetUp() override {
        ASSERT_TRUE(fftw_import_wisdom_from_filename(TRACKER_TEST_DATA "/calib-wisdom.txt"))
            << "this FFTW does not accept the recorded plans";
    }
};
::testing::Environment* const plans = ::testing::AddGlobalTestEnvironment(new RecordedPlans);

// One fixture's expected output, flat and in file order: one entry per slice in the centres,
// slices * radii entries in Real and amplitudes, and twice that in corkscrews, whose two numbers
// per row lie side by side.
struct Recorded {
    int slices = 0, radii = 0;
    std::vector<double> xcentre, ycentre, Real, amplitudes, corkscrews;
};

// Reads the number as a word and leaves the parsing to strtod, which takes hexadecimal floats
// exactly, where stream extraction into a double is not dependable: "0x1.8p+1" gives 3. With
// nothing left on the line the word stays empty and the result is 0.
double Hex(std::istream& in) {
    std::string word;
    in >> word;
    return std::strtod(word.c_str(), nullptr);
}

// The first word of a line chooses its meaning, and centre and row lines belong to the latest
// fixture line, which must therefore come first. A file that can't be opened gives an empty map,
// which the test reports as a missing fixture.
std::map<std::string, Recorded> ReadRecorded() {
    std::ifstream file(TRACKER_TEST_DATA "/calib-tables.txt");
    std::map<std::string, Recorded> out;
    // Stays valid while more fixtures are added, because inserting into a std::map does not move
    // its elements.
    Recorded* current = nullptr;
    std::string line, word, name;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        in >> word;
        if (word == "fixture") {
            in >> name;
            current = &out[name];
            in >> word >> current->slices >> word >> current->radii;
        } else if (word == "centre") {
            in >> word;
            // The word skipped above is not checked, so the order of the lines alone decides which
            // slice a centre belongs to; the same holds for the two words skipped in a row.
            current->xcentre.push_back(Hex(in));
            current->ycentre.push_back(Hex(in));
        } else if (word == "row") {
            in >> word >> word;
            current->Real.push_back(Hex(in));
            current->amplitudes.push_back(Hex(in));
            current->corkscrews.push_back(Hex(in));
            current->corkscrews.push_back(Hex(in));
        }
    }
    return out;
}

// Differing entries and the largest difference, so that a failure shows how far off it is.
void ExpectSameBits(const char* what, const std::vector<double>& got, const std::vector<double>& want) {
    // Protects the indexing of want below. It returns from this helper only, so the calling test
    // goes on to its next table.
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t differing = 0;
    double largest = 0;
    // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, neither of which == would
    // do. A pair that differs only in the sign of zero is counted while largest stays 0.
    for (size_t k = 0; k < got.size(); ++k)
        if (std::bit_cast<uint64_t>(got[k]) != std::bit_cast<uint64_t>(want[k])) {
            ++differing;
            largest = std::max(largest, std::abs(got[k] - want[k]));
        }
    EXPECT_EQ(differing, 0u) << what << ": " << differing << " of " << got.size()
                             << " entries differ, by up to " << largest;
}

struct Fixture {
    const char* name;
    synth::ZRange range;
    int size;
    double beadx, beady;
    int32_t x, cross, crossthickness, forgetradius, tracker;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// The step is 100/7, about 14.3, default steps, so seven steps cover the length of 100 default
// ones.
synth::ZRange SevenSlices() { return {2.0, synth::ZRange{}.dz * 100 / 7, 7}; }

// The stacks and settings of the builder's own tests and of Kestrum's tests.
const Fixture kFixtures[] = {
    {"stack7-cross64-forget2-vandrel", SevenSlices(), 96, 48.3, 47.6, 48, 64, 1, 2, TRACKCAL_VANDREL},
    {"stack7-cross32-forget0-kestrum", SevenSlices(), 96, 48.3, 47.6, 48, 32, 1, 0, TRACKCAL_KESTRUM},
    {"stack7-cross33-forget3-vandrel", SevenSlices(), 96, 48.3, 47.6, 48, 33, 1, 3, TRACKCAL_VANDREL},
    {"stack7-cross64-forget31-kestrum", SevenSlices(), 96, 48.3, 47.6, 48, 64, 1, 31, TRACKCAL_KESTRUM},
    {"stack12-cross32-thickness3-forget2-kestrum", {6.0, 0.3, 12}, 70, 35.2, 34.7, 35, 32, 3, 2, TRACKCAL_KESTRUM},
};

class RecordedTables : public ::testing::TestWithParam<Fixture> {};

TEST_P(RecordedTables, AreBuiltBitForBitFromEightBitFrames) {
    // Parsed on first use and then shared by every fixture's run of this test.
    static const std::map<std::string, Recorded> recorded = ReadRecorded();
    const Fixture& f = GetParam();
    // Checked first because at() below throws on a missing name.
    ASSERT_EQ(recorded.count(f.name), 1u) << f.name << " is not in calib-tables.txt";
    const Recorded& want = recorded.at(f.name);
    const Frames frames = Stack(f.range, f.size, f.beadx, f.beady);
    // f.x is passed twice, as both coordinates of the bead's starting position.
    const Build b = Of(frames, f.x, f.x, f.cross, f.crossthickness, f.forgetradius, f.tracker);
    ASSERT_EQ(b.capacity, want.slices * want.radii);
    const Result<double> got = Call<double>(b);
    ASSERT_EQ(got.status, TRACKCAL_OK) << got.message;
    EXPECT_EQ(got.message, "ok");
    const size_t n = size_t(b.capacity), s = size_t(b.slices);
    ExpectSameBits("Real", Head(got.Real, n), want.Real);
    ExpectSameBits("amplitudes", Head(got.amplitudes, n), want.amplitudes);
    ExpectSameBits("corkscrews", Head(got.corkscrews, 2 * n), want.corkscrews);
    ExpectSameBits("xcentre", Head(got.xcentre, s), want.xcentre);
    ExpectSameBits("ycentre", Head(got.ycentre, s), want.ycentre);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecordedTables, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest does not accept dashes in test names. Only this copy
                             // changes; the lookup in the recorded tables still needs the dashes.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SinglePrecision, TablesAreTheDoubleTablesRoundedAndCentresStayDouble) {
    const Fixture& f = kFixtures[2];
    const Frames frames = Stack(f.range, f.size, f.beadx, f.beady);
    const Build b = Of(frames, f.x, f.x, f.cross, f.crossthickness, f.forgetradius, f.tracker);
    const Result<double> d = Call<double>(b);
    const Result<float> s = Call<float>(b);
    ASSERT_EQ(d.status, TRACKCAL_OK) << d.message;
    ASSERT_EQ(s.status, TRACKCAL_OK) << s.message;
    // Rounds each finished double once. A build that computed in float throughout would round at
    // every step and could miss these values in the last bit.
    const auto rounded = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
    EXPECT_EQ(s.Real, rounded(d.Real));
    EXPECT_EQ(s.amplitudes, rounded(d.amplitudes));
    EXPECT_EQ(s.corkscrews, rounded(d.corkscrews));
    EXPECT_EQ(s.xcentre, d.xcentre);
    EXPECT_EQ(s.ycentre, d.ycentre);
}

TEST(Threads, BuildsOnEightThreadsAtOnceMatchASerialBuild) {
    const Fixture& f = kFixtures[4];
    const Frames frames = Stack(f.range, f.size, f.beadx, f.beady);
    const Build b = Of(frames, f.x, f.x, f.cross, f.crossthickness, f.forgetradius, f.tracker);
    const Result<double> serial = Call<double>(b);
    ASSERT_EQ(serial.status, TRACKCAL_OK) << serial.message;
    // Sized before any thread starts, so the elements never move and each thread writes only its
    // own.
    std::vector<Result<double>> results(8);
    std::vector<std::thread> threads;
    // Capturing r by reference binds to the vector element, not to the loop variable, so it stays
    // valid after the iteration ends. All threads read the same b and frames.
    for (Result<double>& r : results) threads.emplace_back([&] { r = Call<double>(b); });
    for (std::thread& t : threads) t.join();
    for (const Result<double>& r : results) {
        EXPECT_EQ(r.status, TRACKCAL_OK) << r.message;
        // Whole vectors are compared here, not cut by Head as in the recorded test.
        ExpectSameBits("corkscrews", r.corkscrews, serial.corkscrews);
        ExpectSameBits("xcentre", r.xcentre, serial.xcentre);
    }
}

}  // namespace
