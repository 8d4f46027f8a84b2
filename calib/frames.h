// One slice of a Z-stack as library Kestrum reads an image: the mean of the slice's frames,
// pixel by pixel, in an Array2d block of doubles of the frames' size.
#pragma once

#include <vector>

#include "checks.h"

namespace trackcal {

// A rectangle of pixels: rows row0 .. row1 - 1, columns col0 .. col1 - 1.
struct Box {
    int32_t row0, row1, col0, col1;
};

// An Array2d block of rows x cols doubles, all 0, with its size fields set.
std::vector<unsigned char> ImageBlock(int32_t rows, int32_t cols);

// Writes the mean of the frames of slice `slice` into the pixels of `box` of `image` (from
// ImageBlock): each pixel is the sum of its framesperslice values, in frame order, divided by
// framesperslice. Pixels outside the box keep their values.
void AverageSlice(const StackView& stack, int32_t slice, const Box& box, std::vector<unsigned char>& image);

}  // namespace trackcal
