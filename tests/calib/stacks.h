// Fixtures of the builder's tests: Z-stacks of the synthetic bead as 8-bit frames, and one
// call of TrackcalBuildTables with every argument spelled out and its outputs owned, with
// sentinel entries behind them that no call may touch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "beadmodel.h"
#include "calibtables.h"
#include "trackcal.h"

namespace calibtest {

constexpr double kUnwritten = -7.25;
constexpr size_t kGuard = 4;  // sentinel entries behind every output array

// The slices of a stack as 8-bit frames (the model's camera levels are whole numbers).
struct Frames {
    int32_t rows = 0, cols = 0;
    std::vector<std::vector<uint8_t>> frames;
};

inline Frames Bytes(const synth::ZStack& z) {
    Frames f{z.rows, z.cols, {}};
    for (const std::vector<double>& s : z.slices) f.frames.emplace_back(s.begin(), s.end());
    return f;
}

inline synth::BeadParams Noiseless() {
    synth::BeadParams p;
    p.photons = 0;
    return p;
}

// A noiseless stack of `slices` slices of size x size pixels with the bead at (x, y).
inline Frames Stack(const synth::ZRange& range, int size, double x, double y) {
    std::mt19937_64 unused(0);
    return Bytes(synth::SimulateZStack(Noiseless(), range, size, size, x, y, unused));
}

// Every argument of one build. `frames` points at the caller's frames; nullOutput names the
// output passed as a null pointer (0 Real, 1 amplitudes, 2 corkscrews, 3 xcentre, 4 ycentre).
struct Build {
    std::vector<const void*> frames;
    bool nullFrames = false;
    int32_t pixeltype = TRACKCAL_UINT8, rows = 0, cols = 0, rowpitch = 0, slices = 0, framesperslice = 1;
    int32_t x = 0, y = 0, cross = 0, crossthickness = 1, forgetradius = 0, tracker = TRACKCAL_VANDREL;
    std::vector<double> bandpass;
    bool nullBandpass = false;
    int32_t bandlength = 0, capacity = 0, centrecapacity = 0;
    int nullOutput = -1;
};

// A build of the 8-bit frames, one per slice, with the ring band of the model's wavelength
// and outputs of exactly the tables' size.
inline Build Of(const Frames& f, int32_t x, int32_t y, int32_t cross, int32_t crossthickness,
                int32_t forgetradius, int32_t tracker) {
    Build b;
    for (const std::vector<uint8_t>& frame : f.frames) b.frames.push_back(frame.data());
    b.rows = f.rows;
    b.cols = f.cols;
    b.rowpitch = f.cols;
    b.slices = static_cast<int32_t>(f.frames.size());
    b.x = x;
    b.y = y;
    b.cross = cross;
    b.crossthickness = crossthickness;
    b.forgetradius = forgetradius;
    b.tracker = tracker;
    b.bandpass.resize(static_cast<size_t>(cross - 1));
    b.bandlength = cross - 1;
    TrackcalRingBandPass(cross, Noiseless().wavelength, b.bandpass.data(), b.bandlength);
    int32_t radii = 0;
    TrackcalTableSize(cross, forgetradius, b.slices, &radii, &b.capacity);
    b.centrecapacity = b.slices;
    return b;
}

// The outputs of a call, each with its kGuard sentinels still at the end.
template <class T>
struct Result {
    int32_t status = -1;
    std::string message;
    std::vector<T> Real, amplitudes, corkscrews;
    std::vector<double> xcentre, ycentre;
};

template <class T>
std::vector<T> Unwritten(int64_t count) {
    return std::vector<T>(static_cast<size_t>(std::max<int64_t>(count, 0)) + kGuard, T(kUnwritten));
}

template <class T>
T* OrNull(std::vector<T>& v, bool null) {
    return null ? nullptr : v.data();
}

template <class T>
Result<T> Call(const Build& b) {
    Result<T> r;
    r.Real = Unwritten<T>(b.capacity);
    r.amplitudes = Unwritten<T>(b.capacity);
    r.corkscrews = Unwritten<T>(2 * int64_t(b.capacity));
    r.xcentre = Unwritten<double>(b.centrecapacity);
    r.ycentre = Unwritten<double>(b.centrecapacity);
    const void* const* frames = b.nullFrames ? nullptr : b.frames.data();
    const double* band = b.nullBandpass ? nullptr : b.bandpass.data();
    auto* build = [] {
        if constexpr (std::is_same_v<T, float>) return &TrackcalBuildTablesFloat;
        else return &TrackcalBuildTables;
    }();
    r.status = build(frames, b.pixeltype, b.rows, b.cols, b.rowpitch, b.slices, b.framesperslice, b.x, b.y,
                     b.cross, b.crossthickness, b.forgetradius, b.tracker, band, b.bandlength,
                     OrNull(r.Real, b.nullOutput == 0), OrNull(r.amplitudes, b.nullOutput == 1),
                     OrNull(r.corkscrews, b.nullOutput == 2), b.capacity, OrNull(r.xcentre, b.nullOutput == 3),
                     OrNull(r.ycentre, b.nullOutput == 4), b.centrecapacity);
    r.message = TrackcalMessage();
    return r;
}

// The first `count` entries of an output, without its unwritten tail.
template <class T>
std::vector<T> Head(const std::vector<T>& v, size_t count) {
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace calibtest
