// Host array blocks as a caller builds them: size fields followed by the elements, and the
// cell that a handle points to; a bead's table blocks with its calibration record, and the
// blocks of a whole Vandrel call. Header-only but for the image blocks, so that the case-file
// reader shares them.
#pragma once

#include <cstdint>
#include <type_traits>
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

// Host blocks of a bead's tables for library Vandrel: cosband Array1d float, amplitudes and
// Real Array2d float, corkscrews Array2dComplex float.
struct VandrelTableBlocks {
    HostBlock cosband, amplitudes, corkscrews, Real;
};

// The calibration record whose handles point at the blocks (which must stay in place).
inline CalibrationRecord VandrelRecord(VandrelTableBlocks& blocks, int forgetradius) {
    CalibrationRecord r{};
    r.forgetradius = forgetradius;
    r.cosband = Handle<Array1d>(blocks.cosband);
    r.amplitudes = Handle<Array2d>(blocks.amplitudes);
    r.corkscrews = Handle<Array2dComplex>(blocks.corkscrews);
    r.Real = Handle<Array2d>(blocks.Real);
    return r;
}

// The host blocks of one Vandrel call, each exactly size fields + elements, and the handle
// cells that point at them. The cells point into this struct, so it is never copied.
struct CallBlocks {
    std::vector<unsigned char> x, y, image, xout, yout, zout, beadcalibration, beadstatus, threadsused;
    std::vector<VandrelTableBlocks> tables;  // the records' tables, bead by bead

    Array1dInt* xcell = nullptr;
    Array1dInt* ycell = nullptr;
    Image* imagecell = nullptr;
    Array2d* xoutcell = nullptr;
    Array2d* youtcell = nullptr;
    Array2d* zoutcell = nullptr;
    ArrayCluster* beadcalibrationcell = nullptr;
    BoolArray* beadstatuscell = nullptr;
    Array1d* threadsusedcell = nullptr;

    CallBlocks() = default;
    CallBlocks(const CallBlocks&) = delete;
    CallBlocks& operator=(const CallBlocks&) = delete;

    // Points every cell of the call's arguments at its block.
    void PointCells() {
        const auto cell = [](std::vector<unsigned char>& block, auto*& c) {
            c = reinterpret_cast<std::remove_reference_t<decltype(c)>>(block.data());
        };
        cell(x, xcell);
        cell(y, ycell);
        cell(image, imagecell);
        cell(xout, xoutcell);
        cell(yout, youtcell);
        cell(zout, zoutcell);
        cell(beadcalibration, beadcalibrationcell);
        cell(beadstatus, beadstatuscell);
        cell(threadsused, threadsusedcell);
    }
};

// An Image block of `images` images of rows x cols 8-bit pixels.
HostBlock ImageBlock(int images, int rows, int cols, const std::vector<unsigned char>& pixels);

// A Kestrum image: an Array2d block of rows x cols doubles.
HostBlock DoubleImageBlock(int rows, int cols, const std::vector<double>& pixels);

}  // namespace synth
