// Test fixtures for library Kestrum: handle blocks of exact size and ring-pattern beads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrum.h"

namespace kestrumtest {

// One caller-owned block of exactly the bytes its size fields and elements need, and the
// pointer that a handle points to.
struct Block {
    std::vector<unsigned char> bytes;
    void* data = nullptr;

    template <typename T>
    T** Handle() {
        data = bytes.data();
        return reinterpret_cast<T**>(&data);
    }
};

template <typename E>
Block MakeBlock(std::vector<int32_t> dims, const std::vector<E>& elements) {
    Block b;
    b.bytes.resize(4 * dims.size() + sizeof(E) * elements.size());
    std::memcpy(b.bytes.data(), dims.data(), 4 * dims.size());
    if (!elements.empty())
        std::memcpy(b.bytes.data() + 4 * dims.size(), elements.data(), sizeof(E) * elements.size());
    return b;
}

template <typename E>
std::vector<E> Elements(const Block& b, int ndims) {
    std::vector<E> v((b.bytes.size() - 4 * size_t(ndims)) / sizeof(E));
    std::memcpy(v.data(), b.bytes.data() + 4 * ndims, sizeof(E) * v.size());
    return v;
}

struct Cplx {
    double re, im;
};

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

}  // namespace kestrumtest
