// Refused input: every build argument that does not fit is named with its own status code and
// message, nothing is written, and each thread reads its own message.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "stacks.h"

namespace {

using namespace calibtest;

// The square around the centre spans 20 - 8 = 12 to 20 + 8 = 28 in frames of 40 pixels, which
// leaves 12 pixels of margin on each side for the cases that move it.
constexpr int kSize = 40, kCross = 16, kCentre = 20;

// Built on the first call and then shared by every test that starts from Valid(). It is const, so
// a case must change its Build and not the pixels.
const Frames& SmallStack() {
    static const Frames f = Stack({6.0, 0.3, 3}, kSize, 20.2, 19.7);
    return f;
}

// Returns a fresh Build each time, so the changes of one case do not reach the next.
Build Valid() { return Of(SmallStack(), kCentre, kCentre, kCross, 1, 2, TRACKCAL_VANDREL); }

// Nothing of the outputs written, including their sentinels.
void ExpectUntouched(const Result<double>& r) {
    // ASSERT leaves this helper at the first overwritten element instead of reporting each one of
    // a filled table.
    for (const std::vector<double>* v : {&r.Real, &r.amplitudes, &r.corkscrews, &r.xcentre, &r.ycentre})
        for (double e : *v) ASSERT_EQ(e, kUnwritten);
}

struct RefusalCase {
    const char* name;
    // Receives the valid Build and spoils one thing about it, so that the expected status can be
    // put down to that change.
    std::function<void(Build&)> change;
    int32_t status;
    const char* message;  // part of the message
};

// GoogleTest finds this by argument lookup and prints the case by name; otherwise it would dump
// the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreNamedAndWriteNothing) {
    const RefusalCase& c = GetParam();
    Build b = Valid();
    c.change(b);
    const Result<double> r = Call<double>(b);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    ExpectUntouched(r);
}

// The frame pointers of two frames per slice with frame 3 missing.
void MissingFrame(Build& b) {
    // The pointers are copied first because the list is cleared and rebuilt from them, each
    // slice's frame twice in a row. Index 3 is therefore the second frame of slice 1, which shows
    // that the check goes beyond the first frame of a slice.
    const std::vector<const void*> one = b.frames;
    b.frames.clear();
    for (const void* f : one) b.frames.insert(b.frames.end(), {f, f});
    b.frames[3] = nullptr;
    b.framesperslice = 2;
}

// Most limits are missed by as little as possible. With cross 16, x = 7 puts the left edge at -1
// and y = 33 the bottom edge at 41 of 40; forgetradius 8 drops all 8 radii; bandlength 14 is one
// short of cross - 1. Frames of 65536 by 65536 have 2^32 pixels, beyond int32. nullOutput counts
// the outputs in the order ExpectUntouched lists them.
const RefusalCase kRefusals[] = {
    {"NullFrames", [](Build& b) { b.nullFrames = true; }, TRACKCAL_ERROR_NULL, "frames is a null"},
    {"NullFrameOfASlice", MissingFrame, TRACKCAL_ERROR_NULL, "frames[3] is a null"},
    {"NullBandpass", [](Build& b) { b.nullBandpass = true; }, TRACKCAL_ERROR_NULL, "bandpass is a null"},
    {"NullReal", [](Build& b) { b.nullOutput = 0; }, TRACKCAL_ERROR_NULL, "Real is a null"},
    {"NullCorkscrews", [](Build& b) { b.nullOutput = 2; }, TRACKCAL_ERROR_NULL, "corkscrews is a null"},
    {"NullYcentre", [](Build& b) { b.nullOutput = 4; }, TRACKCAL_ERROR_NULL, "ycentre is a null"},
    {"UnknownPixelType", [](Build& b) { b.pixeltype = 5; }, TRACKCAL_ERROR_CHOICE, "pixeltype 5"},
    {"UnknownTracker", [](Build& b) { b.tracker = 0; }, TRACKCAL_ERROR_CHOICE, "tracker 0"},
    {"NoRows", [](Build& b) { b.rows = 0; }, TRACKCAL_ERROR_SHAPE, "0 rows"},
    {"NegativeColumns", [](Build& b) { b.cols = -3; }, TRACKCAL_ERROR_SHAPE, "-3 columns"},
    {"HugeFrames", [](Build& b) { b.rows = b.cols = 1 << 16; }, TRACKCAL_ERROR_SHAPE, "exceed the int32"},
    {"PitchBelowARowOf16BitPixels",
     [](Build& b) {
         b.pixeltype = TRACKCAL_UINT16;
         // A row of 40 two-byte pixels needs 80 bytes, so 79 is one short. The pixel type has to
         // change as well, as 79 bytes are plenty for 40 one-byte pixels.
         b.rowpitch = 2 * kSize - 1;
     },
     TRACKCAL_ERROR_SHAPE, "rowpitch 79 is below"},
    {"NoSlices", [](Build& b) { b.slices = 0; }, TRACKCAL_ERROR_SHAPE, "slices 0"},
    {"NoFramesPerSlice", [](Build& b) { b.framesperslice = 0; }, TRACKCAL_ERROR_SHAPE, "framesperslice 0"},
    {"CrossBelow5", [](Build& b) { b.cross = 4; }, TRACKCAL_ERROR_CROSS, "cross 4"},
    {"NoCrossThickness", [](Build& b) { b.crossthickness = 0; }, TRACKCAL_ERROR_CROSS, "crossthickness 0"},
    {"NegativeForgetRadius", [](Build& b) { b.forgetradius = -1; }, TRACKCAL_ERROR_FORGETRADIUS, "forgetradius -1"},
    {"ForgetRadiusOfAllRadii", [](Build& b) { b.forgetradius = kCross / 2; }, TRACKCAL_ERROR_FORGETRADIUS,
     "forgetradius 8"},
    {"ShortBand", [](Build& b) { b.bandlength = kCross - 2; }, TRACKCAL_ERROR_BANDPASS, "bandlength 14"},
    {"NonFiniteWeight", [](Build& b) { b.bandpass[6] = std::nan(""); }, TRACKCAL_ERROR_BANDPASS,
     "bandpass[6] is not finite"},
    {"SquareLeavesTheLeftEdge", [](Build& b) { b.x = kCross / 2 - 1; }, TRACKCAL_ERROR_WINDOW, "square"},
    {"SquareLeavesTheBottomEdge", [](Build& b) { b.y = kSize - kCross / 2 + 1; }, TRACKCAL_ERROR_WINDOW, "square"},
    {"ThickArmLeavesTheFrames", [](Build& b) { b.crossthickness = kSize + 1; }, TRACKCAL_ERROR_WINDOW, "X arm"},
    {"SmallTables", [](Build& b) { --b.capacity; }, TRACKCAL_ERROR_CAPACITY, "capacity"},
    {"SmallCentres", [](Build& b) { --b.centrecapacity; }, TRACKCAL_ERROR_CAPACITY, "centrecapacity"},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Build, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Refusals, ASliceWithoutABeadIsNamedAndNothingIsWritten) {
    Build b = Valid();
    // A constant image of the right size: every argument fits, and the refusal can come only from
    // the pixels. The Build holds a bare pointer to it, so the vector must live until the call
    // returns.
    const std::vector<uint8_t> flat(size_t(kSize * kSize), 100);
    b.frames[1] = flat.data();
    const Result<double> r = Call<double>(b);
    EXPECT_EQ(r.status, TRACKCAL_ERROR_UNMEASURABLE);
    EXPECT_NE(r.message.find("slice 1"), std::string::npos) << r.message;
    // Slice 0 still has its bead, so this also demands that no results of a good slice are stored
    // before a later one fails.
    ExpectUntouched(r);
}

// Frames exactly cross pixels wide and high, with arms as thick as the frames, hold the whole
// window; one row or column fewer does not.
TEST(Window, MayFillTheFramesExactly) {
    // With the centre at 8 and cross 16 the square runs from 0 to 16, exactly the frame.
    const Frames f = Stack({6.0, 0.3, 3}, kCross, kCross / 2 + 0.2, kCross / 2 - 0.3);
    Build b = Of(f, kCross / 2, kCross / 2, kCross, kCross, 2, TRACKCAL_KESTRUM);
    const Result<double> fits = Call<double>(b);
    EXPECT_EQ(fits.status, TRACKCAL_OK) << fits.message;
    b.cols = kCross - 1;
    EXPECT_EQ(Call<double>(b).status, TRACKCAL_ERROR_WINDOW);
    // Restores the columns before taking a row away, so that each dimension is refused on its own.
    b.cols = kCross;
    b.rows = kCross - 1;
    EXPECT_EQ(Call<double>(b).status, TRACKCAL_ERROR_WINDOW);
}

TEST(TableSize, IsTheSlicesTimesTheRadiiLeftAndRefusesWhatDoesNotFit) {
    int32_t radii = -1, elements = -1;
    EXPECT_EQ(TrackcalTableSize(64, 2, 100, &radii, &elements), TRACKCAL_OK);
    EXPECT_EQ(radii, 30);
    EXPECT_EQ(elements, 3000);
    // An odd cross is halved downwards: 33 / 2 = 16 radii, less 15 leaves one, the fewest that are
    // accepted.
    EXPECT_EQ(TrackcalTableSize(33, 15, 7, &radii, &elements), TRACKCAL_OK);
    EXPECT_EQ(radii, 1);
    EXPECT_EQ(elements, 7);
    struct Case {
        int32_t cross, forgetradius, slices, status;
    };
    // The last case has 2^19 radii in 4096 slices, which is 2^31 elements, one more than an int32
    // can hold.
    const Case refused[] = {{4, 0, 10, TRACKCAL_ERROR_CROSS},
                            {64, 32, 10, TRACKCAL_ERROR_FORGETRADIUS},
                            {64, -1, 10, TRACKCAL_ERROR_FORGETRADIUS},
                            {64, 2, 0, TRACKCAL_ERROR_SHAPE},
                            {1 << 20, 0, 4096, TRACKCAL_ERROR_SHAPE}};
    for (const Case& c : refused) {
        // Reset for every case, so that a value written by an earlier one cannot hide or fake a
        // write.
        radii = elements = -1;
        EXPECT_EQ(TrackcalTableSize(c.cross, c.forgetradius, c.slices, &radii, &elements), c.status)
            << c.cross << ", " << c.forgetradius << ", " << c.slices;
        EXPECT_EQ(radii, -1);
        EXPECT_EQ(elements, -1);
    }
    EXPECT_EQ(TrackcalTableSize(64, 2, 100, nullptr, &elements), TRACKCAL_ERROR_NULL);
}

TEST(BandPass, RefusesBadBandsAndShortArraysWithoutWriting) {
    struct Case {
        const char* name;
        std::function<int32_t(double*)> call;
        int32_t status;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Cross 64 takes 63 weights, so a length of 62 is the nearest refusal. The other cases, apart
    // from the ring band's short array, pass 63 and fail for the reason in their name.
    const Case cases[] = {
        {"short array", [](double* w) { return TrackcalBandPass(64, 10, 4, w, 62); }, TRACKCAL_ERROR_CAPACITY},
        {"zero half-width", [](double* w) { return TrackcalBandPass(64, 10, 0, w, 63); }, TRACKCAL_ERROR_BANDPASS},
        {"infinite centre", [&](double* w) { return TrackcalBandPass(64, inf, 4, w, 63); }, TRACKCAL_ERROR_BANDPASS},
        {"cross 4", [](double* w) { return TrackcalBandPass(4, 1, 1, w, 63); }, TRACKCAL_ERROR_CROSS},
        {"null weights", [](double*) { return TrackcalBandPass(64, 10, 4, nullptr, 63); }, TRACKCAL_ERROR_NULL},
        {"negative wavelength", [](double* w) { return TrackcalRingBandPass(64, -5, w, 63); },
         TRACKCAL_ERROR_BANDPASS},
        {"ring band, short array", [](double* w) { return TrackcalRingBandPass(64, 5, w, 10); },
         TRACKCAL_ERROR_CAPACITY},
    };
    for (const Case& c : cases) {
        std::vector<double> w(64, kUnwritten);
        EXPECT_EQ(c.call(w.data()), c.status) << c.name << ": " << TrackcalMessage();
        EXPECT_EQ(w, std::vector<double>(64, kUnwritten)) << c.name;
    }
    std::vector<double> w(64, kUnwritten);
    // A longer array is accepted, and its spare last element has to stay as it was.
    EXPECT_EQ(TrackcalRingBandPass(64, 5, w.data(), 64), TRACKCAL_OK);
    EXPECT_EQ(w[63], kUnwritten) << "writes cross - 1 weights only";
}

// Two threads fail differently, over and over, while a third succeeds: each reads its own text.
TEST(Messages, BelongToTheCallingThread) {
    // The result goes out through a reference, hence std::ref at the thread constructors, which
    // would otherwise copy the argument. Each thread has its own flag.
    const auto repeat = [](int32_t cross, int32_t forgetradius, const std::string& expected, bool& ok) {
        int32_t radii = 0, elements = 0;
        ok = true;
        // The many rounds make the three threads' calls likely to overlap, so a text shared
        // between them would show up.
        for (int k = 0; k < 2000; ++k) {
            TrackcalTableSize(cross, forgetradius, 5, &radii, &elements);
            // Read straight after the call, as the next one replaces the text. Once false, ok
            // stays false, so one wrong message in 2000 is enough to fail.
            ok = ok && std::string(TrackcalMessage()).find(expected) != std::string::npos;
        }
    };
    bool a = false, b = false, c = false;
    std::thread ta(repeat, 4, 0, "cross 4 is below 5", std::ref(a));
    std::thread tb(repeat, 64, 40, "forgetradius 40", std::ref(b));
    std::thread tc(repeat, 64, 2, "ok", std::ref(c));
    ta.join();
    tb.join();
    tc.join();
    // The flags are read only after all three joins, so no thread is still writing them.
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_TRUE(c);
}

}  // namespace
