// Frames of any pixel type read through their row pitch and averaged in double precision.
#include "frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "trackcal.h"

namespace trackcal {
namespace {

// Pixel c of a row, read with memcpy: rows of an odd pitch leave wider pixels unaligned.
template <class P>
double Pixel(const unsigned char* row, int32_t c) {
    P v;
    std::memcpy(&v, row + size_t(c) * sizeof(P), sizeof v);
    return double(v);
}

// The pixel type is a template argument so that AddFrameRow's switch runs once per row, not once
// per pixel.
template <class P>
void AddRow(const unsigned char* row, int32_t cols, double* sum) {
    for (int32_t c = 0; c < cols; ++c) sum[c] += Pixel<P>(row, c);
}

void AddFrameRow(int32_t pixeltype, const unsigned char* row, int32_t cols, double* sum) {
    switch (pixeltype) {
        case TRACKCAL_UINT8: return AddRow<uint8_t>(row, cols, sum);
        case TRACKCAL_UINT16: return AddRow<uint16_t>(row, cols, sum);
        case TRACKCAL_FLOAT32: return AddRow<float>(row, cols, sum);
        // Doubles come here, but so would an unknown code, so the pixel type has to be valid
        // already.
        default: return AddRow<double>(row, cols, sum);
    }
}

}  // namespace

std::vector<unsigned char> ImageBlock(int32_t rows, int32_t cols) {
    // The offset of the element one past the last is the size of the whole block, and the vector
    // starts as zero bytes.
    std::vector<unsigned char> block(ah_offset(2, size_t(rows) * size_t(cols), sizeof(double)));
    ah_set_dim(block.data(), 0, rows);
    ah_set_dim(block.data(), 1, cols);
    return block;
}

void AverageSlice(const StackView& s, int32_t slice, const Box& box, std::vector<unsigned char>& image) {
    const size_t pixel = PixelSize(s.pixeltype);
    std::vector<double> row(size_t(box.col1 - box.col0));
    // Widened before multiplying, as the product can pass the int32_t range. With 4 frames per
    // slice, slice 3 starts at frame 12.
    const int64_t first = int64_t(slice) * s.framesperslice;
    for (int32_t r = box.row0; r < box.row1; ++r) {
        std::fill(row.begin(), row.end(), 0.0);
        for (int32_t f = 0; f < s.framesperslice; ++f) {
            const auto* frame = static_cast<const unsigned char*>(s.frames[first + f]);
            // rowpitch counts bytes, while col0 counts pixels and needs scaling by the pixel size.
            const unsigned char* at = frame + size_t(r) * size_t(s.rowpitch) + size_t(box.col0) * pixel;
            AddFrameRow(s.pixeltype, at, int32_t(row.size()), row.data());
        }
        for (double& v : row) v /= s.framesperslice;
        // The image has s.cols doubles per row whatever the frames' pitch, so it must have been
        // made with the stack's own rows and cols.
        ah_put(image.data(), 2, size_t(r) * size_t(s.cols) + size_t(box.col0), row.data(), sizeof(double),
               row.size());
    }
}

}  // namespace trackcal
