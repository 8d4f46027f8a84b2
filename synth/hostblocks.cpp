// Host array blocks of images, with their sizes checked against the pixels.
#include "hostblocks.h"

#include <stdexcept>

namespace synth {

HostBlock ImageBlock(int images, int rows, int cols, const std::vector<unsigned char>& pixels) {
    // The sign tests come first so that no negative size is converted to size_t, and the cast
    // makes the product run in size_t rather than int.
    if (images <= 0 || rows <= 0 || cols <= 0 || pixels.size() != static_cast<size_t>(images) * rows * cols)
        throw std::invalid_argument("image block: pixel count does not match images x rows x cols");
    return MakeBlock<unsigned char>({images, rows, cols}, pixels);
}

HostBlock DoubleImageBlock(int rows, int cols, const std::vector<double>& pixels) {
    if (rows <= 0 || cols <= 0 || pixels.size() != static_cast<size_t>(rows) * cols)
        throw std::invalid_argument("image block: pixel count does not match rows x cols");
    // Size fields go outermost first, so rows precede cols, matching row-major pixels.
    return MakeBlock<double>({rows, cols}, pixels);
}

}  // namespace synth
