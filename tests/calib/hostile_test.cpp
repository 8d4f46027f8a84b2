// Randomised calls of every Trackcal entry, for a bounded time: a stack of the synthetic bead in
// every pixel type, at odd addresses and pitches, with ordinary arguments and, now and then,
// any argument hostile (the edges of int32, sizes whose products overflow int32, null
// pointers, capacities one short, weights and centres that are not finite). Every call must
// return a known status with its message; a refused call writes nothing, a build writes finite
// tables and centres within its capacities and nothing behind them. Under the sanitizer build
// a read or write outside the caller's arrays aborts the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stacks.h"

namespace {

using namespace calibtest;

constexpr int kCalls = 20000;
constexpr double kSeconds = 10.0;
constexpr int kSize = 40, kSlices = 6;
constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

using Rng = std::mt19937_64;

int Uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Most often the ordinary value, otherwise one of the hostile ones.
int32_t Field(Rng& rng, int32_t ordinary, std::initializer_list<int32_t> hostile) {
    if (Uniform(rng, 0, 9) != 0) return ordinary;
    return *(hostile.begin() + Uniform(rng, 0, int(hostile.size()) - 1));
}

const Frames& BeadStack() {
    static const Frames f = Stack({6.0, 0.3, kSlices}, kSize, 20.2, 19.7);
    return f;
}

// Slice s of the stack as pixels of the type, rows `pitch` bytes apart, from byte `offset` of
// its buffer.
std::vector<unsigned char> Pixels(int s, int32_t pixeltype, int32_t pitch, int offset) {
    const Frames& f = BeadStack();
    std::vector<unsigned char> out(offset + static_cast<std::size_t>(f.rows) * pitch, 0);
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const uint8_t v = f.frames[s][static_cast<std::size_t>(r) * f.cols + c];
            unsigned char* at = out.data() + offset + static_cast<std::size_t>(r) * pitch;
            const uint16_t w = v;
            const float x = v;
            const double d = v;
            switch (pixeltype) {
                case TRACKCAL_UINT8: at[c] = v; break;
                case TRACKCAL_UINT16: std::memcpy(at + 2 * c, &w, 2); break;
                case TRACKCAL_FLOAT32: std::memcpy(at + 4 * c, &x, 4); break;
                default: std::memcpy(at + 8 * c, &d, 8); break;
            }
        }
    return out;
}

// The arguments of one call of the builders, and the arrays they point into.
struct Args {
    int32_t pixeltype, rows, cols, rowpitch, slices, framesperslice, x, y, cross, crossthickness, forgetradius,
        tracker, bandlength, capacity, centrecapacity, rowsperslice;
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<const void*> frames;
    std::vector<double> bandpass, xcentre, ycentre;
    bool nullFrames, nullBandpass;
    int nullOutput;  // 0 .. 4: Real, amplitudes, corkscrews, xcentre, ycentre; -1 none
    std::size_t elements = 0, centres = 0;  // what a build writes, from the ordinary arguments
};

Args RandomArgs(Rng& rng) {
    Args a;
    const int32_t type = Uniform(rng, TRACKCAL_UINT8, TRACKCAL_FLOAT64);
    const int32_t bytes = type == TRACKCAL_UINT8 ? 1 : type == TRACKCAL_UINT16 ? 2 : type == TRACKCAL_FLOAT32 ? 4 : 8;
    const int32_t cross = Uniform(rng, 5, kSize), pitch = kSize * bytes + Uniform(rng, 0, 1) * Uniform(rng, 1, 9);
    const int32_t slices = Uniform(rng, 1, kSlices), perslice = Uniform(rng, 1, 3);
    const int32_t forget = Uniform(rng, 0, cross / 2 - 1), rps = Uniform(rng, 1, 3);
    a.pixeltype = Field(rng, type, {kMin, 0, 5, kMax});
    a.rows = Field(rng, kSize, {kMin, -1, 0});
    a.cols = Field(rng, kSize, {kMin, -1, 0});
    a.rowpitch = Field(rng, pitch, {kMin, -1, 0, kSize * bytes - 1});
    if (Uniform(rng, 0, 29) == 0) {  // rows x cols beyond int32, with a pitch to match
        a.rows = a.cols = 65536;
        a.rowpitch = 65536 * bytes;
    }
    a.slices = Field(rng, slices, {kMin, -1, 0});
    a.framesperslice = Field(rng, perslice, {kMin, 0});
    if (Uniform(rng, 0, 29) == 0) a.slices = a.framesperslice = 65536;  // frames beyond int32
    a.x = Field(rng, 20 + Uniform(rng, -2, 2), {kMin, -1, 1000, kMax});
    a.y = Field(rng, 20 + Uniform(rng, -2, 2), {kMin, -1, 1000, kMax});
    a.cross = Field(rng, cross, {kMin, -1, 0, 4, kMax});
    a.crossthickness = Field(rng, Uniform(rng, 1, cross), {kMin, 0, kMax});
    a.forgetradius = Field(rng, forget, {kMin, -1, cross / 2, kMax});
    a.tracker = Field(rng, Uniform(rng, TRACKCAL_VANDREL, TRACKCAL_KESTRUM), {kMin, 0, 3});
    a.rowsperslice = Field(rng, rps, {kMin, 0, 1 << 30});
    a.bandpass.assign(static_cast<std::size_t>(cross - 1), 0.0);
    TrackcalRingBandPass(cross, 5.6, a.bandpass.data(), cross - 1);
    if (Uniform(rng, 0, 19) == 0) a.bandpass[Uniform(rng, 0, cross - 2)] = std::nan("");
    a.bandlength = Field(rng, cross - 1, {kMin, -1, 0, cross - 2});
    const std::size_t rows = static_cast<std::size_t>(slices - 1) * rps + 1;
    a.elements = rows * static_cast<std::size_t>(cross / 2 - forget);
    a.centres = static_cast<std::size_t>(slices);
    a.capacity = Field(rng, static_cast<int32_t>(a.elements), {kMin, -1, 0, static_cast<int32_t>(a.elements) - 1, kMax});
    a.centrecapacity = Field(rng, slices, {kMin, 0, slices - 1, kMax});
    const int offset = Uniform(rng, 0, 1) * Uniform(rng, 1, 7);
    for (int s = 0; s < slices; ++s) a.buffers.push_back(Pixels(s, type, pitch, offset));
    for (int s = 0; s < slices; ++s)
        for (int k = 0; k < perslice; ++k) a.frames.push_back(a.buffers[s].data() + offset);
    if (Uniform(rng, 0, 19) == 0) a.frames[Uniform(rng, 0, int(a.frames.size()) - 1)] = nullptr;
    const double inf = std::numeric_limits<double>::infinity();
    for (int s = 0; s < slices; ++s) {
        const int hostile = Uniform(rng, 0, 39);
        a.xcentre.push_back(hostile == 0 ? std::nan("") : hostile == 1 ? inf : 20.2);
        a.ycentre.push_back(hostile == 2 ? -inf : hostile == 3 ? 1e9 : 19.7);
    }
    a.nullFrames = Uniform(rng, 0, 39) == 0;
    a.nullBandpass = Uniform(rng, 0, 39) == 0;
    a.nullOutput = Uniform(rng, 0, 9) == 0 ? Uniform(rng, 0, 4) : -1;
    return a;
}

// The outputs of one call, each with kGuard entries behind what a build writes.
struct Outputs {
    std::vector<double> Real, amplitudes, corkscrews, xcentre, ycentre;
    std::vector<float> fReal, famplitudes, fcorkscrews;
};

Outputs Unwritten(const Args& a) {
    Outputs o;
    for (std::vector<double>* v : {&o.Real, &o.amplitudes}) v->assign(a.elements + kGuard, kUnwritten);
    o.corkscrews.assign(2 * a.elements + kGuard, kUnwritten);
    for (std::vector<float>* v : {&o.fReal, &o.famplitudes}) v->assign(a.elements + kGuard, float(kUnwritten));
    o.fcorkscrews.assign(2 * a.elements + kGuard, float(kUnwritten));
    for (std::vector<double>* v : {&o.xcentre, &o.ycentre}) v->assign(a.centres + kGuard, kUnwritten);
    return o;
}

template <class T>
T* Out(std::vector<T>& v, const Args& a, int which) {
    return a.nullOutput == which ? nullptr : v.data();
}

// One of the four builders on the arguments; the fine one takes the arguments' rowsperslice,
// the others write slices x radii entries only, which the outputs hold.
int32_t Build(int builder, Args& a, Outputs& o) {
    const void* const* frames = a.nullFrames ? nullptr : a.frames.data();
    const double* band = a.nullBandpass ? nullptr : a.bandpass.data();
    switch (builder) {
        case 0:
            return TrackcalBuildTables(frames, a.pixeltype, a.rows, a.cols, a.rowpitch, a.slices, a.framesperslice,
                                       a.x, a.y, a.cross, a.crossthickness, a.forgetradius, a.tracker, band,
                                       a.bandlength, Out(o.Real, a, 0), Out(o.amplitudes, a, 1),
                                       Out(o.corkscrews, a, 2), a.capacity, Out(o.xcentre, a, 3),
                                       Out(o.ycentre, a, 4), a.centrecapacity);
        case 1:
            return TrackcalBuildTablesFloat(frames, a.pixeltype, a.rows, a.cols, a.rowpitch, a.slices,
                                            a.framesperslice, a.x, a.y, a.cross, a.crossthickness, a.forgetradius,
                                            a.tracker, band, a.bandlength, Out(o.fReal, a, 0),
                                            Out(o.famplitudes, a, 1), Out(o.fcorkscrews, a, 2), a.capacity,
                                            Out(o.xcentre, a, 3), Out(o.ycentre, a, 4), a.centrecapacity);
        case 2:
            return TrackcalBuildTablesFloatAt(frames, a.pixeltype, a.rows, a.cols, a.rowpitch, a.slices,
                                              a.framesperslice, a.x, a.y, a.cross, a.crossthickness,
                                              a.forgetradius, a.tracker, band, a.bandlength,
                                              a.nullOutput == 3 ? nullptr : a.xcentre.data(),
                                              a.nullOutput == 4 ? nullptr : a.ycentre.data(), a.centrecapacity,
                                              Out(o.fReal, a, 0), Out(o.famplitudes, a, 1),
                                              Out(o.fcorkscrews, a, 2), a.capacity);
        default:
            return TrackcalBuildTablesFloatAtFine(
                frames, a.pixeltype, a.rows, a.cols, a.rowpitch, a.slices, a.framesperslice, a.x, a.y, a.cross,
                a.crossthickness, a.forgetradius, a.tracker, band, a.bandlength,
                a.nullOutput == 3 ? nullptr : a.xcentre.data(), a.nullOutput == 4 ? nullptr : a.ycentre.data(),
                a.centrecapacity, a.rowsperslice, Out(o.fReal, a, 0), Out(o.famplitudes, a, 1),
                Out(o.fcorkscrews, a, 2), a.capacity);
    }
}

// What is wrong with a call's outputs, or "": after a refusal every entry is unwritten; after
// a build the tables' entries (rows x radii of them) and the centres are finite, and what
// lies behind them unwritten.
template <class T>
std::string TableProblem(const std::vector<T>& v, std::size_t written, bool built, const char* name) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        const bool unwritten = v[i] == T(kUnwritten);
        if (!built || i >= written) {
            if (!unwritten) return std::string(name) + " written at " + std::to_string(i);
        } else if (!std::isfinite(v[i])) {
            return std::string(name) + " not finite at " + std::to_string(i);
        }
    }
    return "";
}

std::string OutputProblem(int builder, const Args& a, const Outputs& o, bool built) {
    // The fine build writes its rows of the ordinary arguments, the others one row per slice.
    const std::size_t radii = built ? static_cast<std::size_t>(a.cross / 2 - a.forgetradius) : 0;
    const std::size_t written = !built ? 0 : builder == 3 ? a.elements : static_cast<std::size_t>(a.slices) * radii;
    const bool doubles = builder == 0, centres = builder < 2;
    const std::string problems[] = {
        TableProblem(o.Real, written, built && doubles, "Real"),
        TableProblem(o.amplitudes, written, built && doubles, "amplitudes"),
        TableProblem(o.corkscrews, 2 * written, built && doubles, "corkscrews"),
        TableProblem(o.fReal, written, built && !doubles, "Real"),
        TableProblem(o.famplitudes, written, built && !doubles, "amplitudes"),
        TableProblem(o.fcorkscrews, 2 * written, built && !doubles, "corkscrews"),
        TableProblem(o.xcentre, a.centres, built && centres, "xcentre"),
        TableProblem(o.ycentre, a.centres, built && centres, "ycentre")};
    for (const std::string& p : problems)
        if (!p.empty()) return p;
    return "";
}

TEST(HostileInputs, RandomCallsOfEveryEntryAreRefusedByNameOrBuildWithinTheirCapacities) {
    Rng rng(2025);
    const auto start = std::chrono::steady_clock::now();
    int calls = 0, built = 0;
    for (; calls < kCalls; ++calls) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kSeconds) break;
        Args a = RandomArgs(rng);
        const int builder = Uniform(rng, 0, 3);
        Outputs o = Unwritten(a);
        const int32_t status = Build(builder, a, o);
        const std::string message = TrackcalMessage();
        ASSERT_TRUE(status >= TRACKCAL_OK && status <= TRACKCAL_ERROR_UNMEASURABLE)
            << "call " << calls << ": " << status << " " << message;
        ASSERT_EQ(status == TRACKCAL_OK, message == "ok") << "call " << calls << ": " << message;
        ASSERT_EQ(OutputProblem(builder, a, o, status == TRACKCAL_OK), "")
            << "call " << calls << ", builder " << builder << ": " << status << " " << message;
        built += status == TRACKCAL_OK;

        int32_t radii = -1, elements = -1;
        const int32_t sized = TrackcalTableSize(a.cross, a.forgetradius, Field(rng, a.slices, {kMin, 0, kMax}),
                                                Uniform(rng, 0, 19) == 0 ? nullptr : &radii, &elements);
        ASSERT_EQ(sized == TRACKCAL_OK, radii >= 1 && elements >= radii) << TrackcalMessage();
        std::vector<double> weights(kSize + kGuard, kUnwritten);
        const double centre = Uniform(rng, 0, 9) == 0 ? std::nan("") : Uniform(rng, -3, 20);
        const int32_t band = Uniform(rng, 0, 1)
                                 ? TrackcalBandPass(a.cross, centre, Uniform(rng, -1, 9), weights.data(), a.bandlength)
                                 : TrackcalRingBandPass(a.cross, centre, weights.data(), a.bandlength);
        for (std::size_t k = 0; k < weights.size(); ++k) {
            const bool inside = band == TRACKCAL_OK && k + 1 < static_cast<std::size_t>(a.cross);
            ASSERT_TRUE(inside ? std::isfinite(weights[k]) : weights[k] == kUnwritten) << "weight " << k;
        }
    }
    std::printf("%d random calls, %d built\n", calls, built);
    EXPECT_GT(calls, 100);
    EXPECT_GT(built, 20);
}

}  // namespace
