// Argument checks of the builder's C entries. Each throws a Refusal that names the argument
// and the value that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trackcal {

// The frames of a Z-stack as the caller passes them.
struct StackView {
    const void* const* frames;
    int32_t pixeltype, rows, cols, rowpitch, slices, framesperslice;
};

// The bead and the measurement and filter settings of a build.
struct BeadSettings {
    int32_t x, y, cross, crossthickness, forgetradius, tracker;
    const double* bandpass;
    int32_t bandlength;
};

struct TableShape {
    int32_t radii, elements;
};

// Start of a span of `length` pixels centred on `centre`, truncated toward zero, as the
// measurement places its arms.
int64_t ArmStart(int32_t centre, int32_t length);

// Bytes of one pixel of a known pixel type, 0 for an unknown one.
size_t PixelSize(int32_t pixeltype);

void CheckCross(int32_t cross);
void CheckForgetRadius(int32_t cross, int32_t forgetradius);

// The tables' columns and entries, checked to fit int32 twice over (the complex numbers).
TableShape CheckedTableShape(int32_t cross, int32_t forgetradius, int32_t slices);

// The pixel type, the sizes and every frame pointer of the stack.
void CheckStack(const StackView& stack);

// The tracker, cross, crossthickness, forgetradius, the band-pass weights and the window
// that the measurement reads inside frames of rows x cols.
void CheckBead(const BeadSettings& bead, int32_t rows, int32_t cols);

}  // namespace trackcal
