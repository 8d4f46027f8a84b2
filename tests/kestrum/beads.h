// Test fixtures for library Kestrum: handle blocks of exact size and ring-pattern beads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "axial.h"
#include "kestrum.h"

namespace kestrumtest {

// One caller-owned block of exactly the bytes its size fields and elements need, and the
// pointer that its handles point to; reading a handle writes nothing, so threads can share it.
struct Block {
    std::vector<unsigned char> bytes;
    void* data = nullptr;

    Block() = default;
    Block(const Block& o) : bytes(o.bytes), data(bytes.data()) {}
    Block(Block&& o) noexcept : bytes(std::move(o.bytes)), data(bytes.data()) {}
    Block& operator=(const Block& o) {
        bytes = o.bytes;
        data = bytes.data();
        return *this;
    }
    Block& operator=(Block&& o) noexcept {
        bytes = std::move(o.bytes);
        data = bytes.data();
        return *this;
    }

    template <typename T>
    T** Handle() const {
        return reinterpret_cast<T**>(const_cast<void**>(&data));
    }
};

template <typename E>
Block MakeBlock(std::vector<int32_t> dims, const std::vector<E>& elements) {
    Block b;
    b.bytes.resize(4 * dims.size() + sizeof(E) * elements.size());
    std::memcpy(b.bytes.data(), dims.data(), 4 * dims.size());
    if (!elements.empty())
        std::memcpy(b.bytes.data() + 4 * dims.size(), elements.data(), sizeof(E) * elements.size());
    b.data = b.bytes.data();
    return b;
}

template <typename E>
std::vector<E> Elements(const Block& b, int ndims) {
    std::vector<E> v((b.bytes.size() - 4 * size_t(ndims)) / sizeof(E));
    std::memcpy(v.data(), b.bytes.data() + 4 * ndims, sizeof(E) * v.size());
    return v;
}

using Cplx = kestrum::Complex;

// Ring pattern 100 + 50 cos(2 pi r / period) exp(-r / 20) around (cx, cy), sampled at the
// pixel centres (pixel (row, col) lies at column col, row row).
inline double RingValue(double r, double period) {
    return 100 + 50 * std::cos(2 * M_PI * r / period) * std::exp(-r / 20);
}

struct Bead {
    double cx, cy, period;
};

inline std::vector<double> DrawBeads(int rows, int cols, const std::vector<Bead>& beads,
                                     double background = 100) {
    std::vector<double> img(size_t(rows) * cols, background);
    for (const Bead& b : beads)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double d = std::hypot(c - b.cx, r - b.cy);
                if (d < 40) img[size_t(r) * cols + c] += RingValue(d, b.period) - 100;
            }
    return img;
}

inline Block ImageBlock(int rows, int cols, const std::vector<double>& pixels) {
    return MakeBlock<double>({rows, cols}, pixels);
}

// Calibration lookup data of one bead: every slice is a ring bead of its own period, drawn
// at one centre; a slice's rows are the filtered profile that Calibration gives for it.
struct Tables {
    Block real, amplitudes, corkscrews, bandpass;
};

struct TableShape {
    int cross = 32, thickness = 3, forgetradius = 2, slices = 12;
    double cx = 35.2, cy = 34.7;
    int x = 35, y = 35, size = 70;
};

// Period of the rings at a (fractional) calibration slice.
inline double SlicePeriod(double slice) { return 6 + 0.15 * slice; }

// Keeps the positive frequencies 1 ... 10 of the n - 1 point transform, doubled: the filtered
// profile is then complex and its phase follows the ring period.
inline std::vector<Cplx> AnalyticBandpass(int n) {
    std::vector<Cplx> bp(size_t(n - 1), Cplx{0, 0});
    for (int j = 1; j <= 10 && j < n - 1; ++j) bp[size_t(j)] = {2, 0};
    return bp;
}

inline Tables MakeTables(const TableShape& t) {
    const int r = t.cross / 2, k = r - t.forgetradius;
    std::vector<Cplx> bp = AnalyticBandpass(t.cross);
    Tables out;
    out.bandpass = MakeBlock<Cplx>({int32_t(bp.size())}, bp);
    std::vector<double> real, amp;
    std::vector<Cplx> cork;
    for (int s = 0; s < t.slices; ++s) {
        Block image = MakeBlock<double>({t.size, t.size},
                                        DrawBeads(t.size, t.size, {{t.cx, t.cy, SlicePeriod(s)}}));
        Block profile = MakeBlock<double>({r}, std::vector<double>(size_t(r)));
        double x, y;
        Calibration(t.x, t.y, t.cross, t.thickness, image.Handle<Array2d>(), &x, &y,
                    profile.Handle<Array1d>());
        const std::vector<double> p = Elements<double>(profile, 1);
        std::vector<double> re(static_cast<size_t>(k));
        std::vector<Cplx> z(static_cast<size_t>(k));
        kestrum::FilterRadialProfile(t.cross, t.forgetradius, p.data(), re.data(), z.data(),
                                     out.bandpass.Handle<Array1dComplex>());
        for (int i = 0; i < k; ++i) {
            real.push_back(re[size_t(i)]);
            cork.push_back(z[size_t(i)]);
            amp.push_back(1);
        }
    }
    out.real = MakeBlock<double>({t.slices, k}, real);
    out.amplitudes = MakeBlock<double>({t.slices, k}, amp);
    out.corkscrews = MakeBlock<Cplx>({t.slices, k}, cork);
    return out;
}

struct TrackResult {
    int32_t index;
    double x, y, z;
};

inline TrackResult Track(const Block& image, const Tables& tables, int x, int y,
                         const TableShape& t) {
    XYZTrackInData in{x,
                      y,
                      t.cross,
                      t.thickness,
                      t.forgetradius,
                      image.Handle<Array2d>(),
                      tables.real.Handle<Array2d>(),
                      tables.amplitudes.Handle<Array2d>(),
                      tables.bandpass.Handle<Array1dComplex>(),
                      tables.corkscrews.Handle<Array2dComplex>()};
    TrackResult r{};
    Kestrum(in, XYZTrackOutData{&r.index, &r.x, &r.y, &r.z});
    return r;
}

}  // namespace kestrumtest
