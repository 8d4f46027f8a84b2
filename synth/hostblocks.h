// Host array blocks as a caller builds them: size fields followed by the elements, and the
// cell that a handle points to.
#pragma once

#include <cstdint>
#include <vector>

#include "arrayhandles.h"

namespace synth {

// One caller-owned block. A handle taken with Handle() points at `cell`, so the HostBlock
// must stay where it is (and its bytes unresized) while the handle is in use.
struct HostBlock {
    std::vector<unsigned char> bytes;
    void* cell = nullptr;
};

// A block with the given size fields (outermost first) and elements.
template <class E>
HostBlock MakeBlock(const std::vector<int32_t>& dims, const std::vector<E>& elements) {
    HostBlock b;
    const int nd = static_cast<int>(dims.size());
    b.bytes.resize(ah_offset(nd, elements.size(), sizeof(E)));
    for (int d = 0; d < nd; ++d) ah_set_dim(b.bytes.data(), d, dims[static_cast<size_t>(d)]);
    if (!elements.empty()) ah_put(b.bytes.data(), nd, 0, elements.data(), sizeof(E), elements.size());
    return b;
}

// The handle of a block, typed as the handle it stands for (Array2d, Image, ...).
template <class T>
T** Handle(HostBlock& b) {
    b.cell = b.bytes.data();
    return reinterpret_cast<T**>(&b.cell);
}

// Elements `first` .. `first + count - 1` of a block with `ndims` size fields.
template <class E>
std::vector<E> BlockElements(const HostBlock& b, int ndims, size_t first, size_t count) {
    std::vector<E> v(count);
    if (count > 0) ah_get(b.bytes.data(), ndims, first, v.data(), sizeof(E), count);
    return v;
}

// An Image block of `images` images of rows x cols 8-bit pixels.
HostBlock ImageBlock(int images, int rows, int cols, const std::vector<unsigned char>& pixels);

// A Kestrum image: an Array2d block of rows x cols doubles.
HostBlock DoubleImageBlock(int rows, int cols, const std::vector<double>& pixels);

}  // namespace synth
