// Frames as a camera delivers them: every pixel type read through its row pitch, and several
// frames per slice averaged before the slice is measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "stacks.h"

namespace {

using namespace calibtest;

constexpr int kSize = 48, kCross = 32, kCentre = 24;

Frames SmallStack() { return Stack({6.0, 0.3, 6}, kSize, 24.3, 23.8); }

Build SmallBuild(const Frames& f) { return Of(f, kCentre, kCentre, kCross, 3, 2, TRACKCAL_KESTRUM); }

// The entries of `got` are those of `want` times `scale`, bit for bit.
void ExpectScaled(const char* what, const std::vector<double>& got, const std::vector<double>& want,
                  double scale) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], want[k] == kUnwritten ? kUnwritten : want[k] * scale) << what << " entry " << k;
}

struct PixelCase {
    const char* name;
    int32_t pixeltype;
    size_t size;
    double scale;      // a power of two, so that every step of the build scales exactly
    int32_t padding;   // bytes behind every row, filled with 0xFF
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

template <class P>
void Put(unsigned char* at, double v) {
    const P p = static_cast<P>(v);
    std::memcpy(at, &p, sizeof p);
}

// The 8-bit frames times `scale` as pixels of the case's type in rows of its pitch.
std::vector<unsigned char> Repack(const std::vector<uint8_t>& frame, const PixelCase& c, int32_t pitch) {
    std::vector<unsigned char> out(size_t(pitch) * kSize, 0xFF);
    for (int r = 0; r < kSize; ++r)
        for (int col = 0; col < kSize; ++col) {
            const double v = frame[size_t(r * kSize + col)] * c.scale;
            unsigned char* at = &out[size_t(r) * size_t(pitch) + size_t(col) * c.size];
            switch (c.pixeltype) {
                case TRACKCAL_UINT8: Put<uint8_t>(at, v); break;
                case TRACKCAL_UINT16: Put<uint16_t>(at, v); break;
                case TRACKCAL_FLOAT32: Put<float>(at, v); break;
                default: Put<double>(at, v);
            }
        }
    return out;
}

class PixelTypes : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelTypes, FramesThroughTheirRowPitchGiveTheTablesOfTheEightBitFrames) {
    const PixelCase& c = GetParam();
    const Frames frames = SmallStack();
    const Result<double> want = Call<double>(SmallBuild(frames));
    ASSERT_EQ(want.status, TRACKCAL_OK) << want.message;

    const int32_t pitch = kSize * int32_t(c.size) + c.padding;
    std::vector<std::vector<unsigned char>> packed;
    for (const std::vector<uint8_t>& f : frames.frames) packed.push_back(Repack(f, c, pitch));
    Build b = SmallBuild(frames);
    for (size_t s = 0; s < packed.size(); ++s) b.frames[s] = packed[s].data();
    b.pixeltype = c.pixeltype;
    b.rowpitch = pitch;
    const Result<double> got = Call<double>(b);
    ASSERT_EQ(got.status, TRACKCAL_OK) << got.message;
    ExpectScaled("Real", got.Real, want.Real, c.scale);
    ExpectScaled("amplitudes", got.amplitudes, want.amplitudes, c.scale);
    ExpectScaled("corkscrews", got.corkscrews, want.corkscrews, c.scale);
    ExpectScaled("xcentre", got.xcentre, want.xcentre, 1);
    ExpectScaled("ycentre", got.ycentre, want.ycentre, 1);
}

// Odd pitches leave the wider pixels unaligned; 16-bit levels above 32767 need all 16 bits.
INSTANTIATE_TEST_SUITE_P(Frames, PixelTypes,
                         ::testing::Values(PixelCase{"uint8_padded", TRACKCAL_UINT8, 1, 1, 5},
                                           PixelCase{"uint16_padded", TRACKCAL_UINT16, 2, 256, 3},
                                           PixelCase{"float32_padded", TRACKCAL_FLOAT32, 4, 0.5, 7},
                                           PixelCase{"float64_contiguous", TRACKCAL_FLOAT64, 8, 1024, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AveragingCase {
    const char* name;
    std::vector<int> offsets;  // added to the slice's pixels, frame by frame; they sum to 0
};

void PrintTo(const AveragingCase& c, std::ostream* os) { *os << c.name; }

class Averaging : public ::testing::TestWithParam<AveragingCase> {};

// Frames whose mean is the slice exactly give the tables of the slice alone; taking one frame,
// summing without dividing or mixing the frames of neighbouring slices would not.
TEST_P(Averaging, FramesOfASliceAreAveragedBeforeItIsMeasured) {
    const AveragingCase& c = GetParam();
    const Frames frames = SmallStack();
    const Result<double> want = Call<double>(SmallBuild(frames));
    ASSERT_EQ(want.status, TRACKCAL_OK) << want.message;

    std::vector<std::vector<uint8_t>> shifted;
    for (const std::vector<uint8_t>& f : frames.frames)
        for (int offset : c.offsets) {
            shifted.push_back(f);
            for (uint8_t& p : shifted.back()) p = uint8_t(p + offset);
        }
    Build b = SmallBuild(frames);
    b.frames.clear();
    for (const std::vector<uint8_t>& f : shifted) b.frames.push_back(f.data());
    b.framesperslice = int32_t(c.offsets.size());
    const Result<double> got = Call<double>(b);
    ASSERT_EQ(got.status, TRACKCAL_OK) << got.message;
    EXPECT_EQ(got.Real, want.Real);
    EXPECT_EQ(got.amplitudes, want.amplitudes);
    EXPECT_EQ(got.corkscrews, want.corkscrews);
    EXPECT_EQ(got.xcentre, want.xcentre);
    EXPECT_EQ(got.ycentre, want.ycentre);
}

INSTANTIATE_TEST_SUITE_P(Frames, Averaging,
                         ::testing::Values(AveragingCase{"two", {-1, 1}}, AveragingCase{"three", {-2, 1, 1}},
                                           AveragingCase{"four", {3, -1, -1, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera frame much larger than the bead's window: pixels farther than cross from the rough
// position do not take part, whatever they hold; the bead lies more than a pixel off that position.
TEST(Window, PixelsFartherThanCrossFromTheRoughPositionAreNeverRead) {
    constexpr int size = 120, rough = 60;
    const Frames frames = Stack({6.0, 0.3, 4}, size, rough + 1.6, rough - 1.3);
    std::vector<std::vector<float>> finite, masked;
    for (const std::vector<uint8_t>& f : frames.frames) {
        finite.emplace_back(f.begin(), f.end());
        masked.push_back(finite.back());
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                if (std::abs(c - rough) > kCross || std::abs(r - rough) > kCross)
                    masked.back()[size_t(r * size + c)] = std::nanf("");
    }
    Build b = Of(frames, rough, rough, kCross, 1, 2, TRACKCAL_VANDREL);
    b.pixeltype = TRACKCAL_FLOAT32;
    b.rowpitch = size * 4;
    for (size_t s = 0; s < finite.size(); ++s) b.frames[s] = finite[s].data();
    const Result<double> want = Call<double>(b);
    ASSERT_EQ(want.status, TRACKCAL_OK) << want.message;
    for (size_t s = 0; s < masked.size(); ++s) b.frames[s] = masked[s].data();
    const Result<double> got = Call<double>(b);
    ASSERT_EQ(got.status, TRACKCAL_OK) << got.message;
    EXPECT_EQ(got.corkscrews, want.corkscrews);
    EXPECT_EQ(got.xcentre, want.xcentre);
    EXPECT_EQ(got.ycentre, want.ycentre);
    EXPECT_NEAR(want.xcentre[0], rough + 1.6, 0.1);
    EXPECT_NEAR(want.ycentre[0], rough - 1.3, 0.1);
}

}  // namespace
