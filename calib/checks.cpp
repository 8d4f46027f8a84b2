// Argument checks of the builder: sizes before pointers are followed, the window before a
// frame is read.
#include "checks.h"

#include <cmath>
#include <string>

#include "refusal.h"

namespace trackcal {
namespace {

// Validates sizes, settings and pointers, throwing a Refusal at the first value that does not fit.
// The order of the checks matters, because later ones rely on ranges that earlier ones have
// settled: sizes are known to be positive before they are multiplied, and the frame count is known
// before the pointer array is walked. Sums and products are taken in int64, so int32 inputs cannot
// wrap before they are compared.
std::string Str(int64_t v) { return std::to_string(v); }

// The message is built before the call even when ok is true, so its expressions must be valid for
// passing values too.
void Require(bool ok, int32_t status, const std::string& message) {
    if (!ok) throw Refusal(status, message);
}

// The end is exclusive: with size 100, a span of 10 may start at 90 but not at 91.
bool SpanInside(int64_t start, int64_t count, int64_t size) { return start >= 0 && start + count <= size; }

// For an odd cross the square and the arms can start one pixel apart, so each is checked on its
// own: x 100 and cross 65 start the square at column 68 but the X arm at 67.
void CheckWindow(const BeadSettings& b, int32_t rows, int32_t cols) {
    const int64_t n = b.cross, w = b.crossthickness, r = n / 2;
    const std::string at = " around (" + Str(b.x) + ", " + Str(b.y) + ") leaves the frames of " + Str(rows) +
                           " rows x " + Str(cols) + " columns";
    Require(SpanInside(b.x - r, n, cols) && SpanInside(b.y - r, n, rows), TRACKCAL_ERROR_WINDOW,
            "the cross x cross square of " + Str(n) + " pixels" + at);
    // The X arm is cross columns wide and crossthickness rows high; the Y arm below swaps the two.
    Require(SpanInside(ArmStart(b.y, b.crossthickness), w, rows) && SpanInside(ArmStart(b.x, b.cross), n, cols),
            TRACKCAL_ERROR_WINDOW, "the X arm of thickness " + Str(w) + at);
    Require(SpanInside(ArmStart(b.y, b.cross), n, rows) && SpanInside(ArmStart(b.x, b.crossthickness), w, cols),
            TRACKCAL_ERROR_WINDOW, "the Y arm of thickness " + Str(w) + at);
}

void CheckBandWeights(const BeadSettings& b) {
    // Matching the length first bounds the loop below. The pointer itself must already be known to
    // be non-null.
    Require(b.bandlength == b.cross - 1, TRACKCAL_ERROR_BANDPASS,
            "bandlength " + Str(b.bandlength) + " is not cross - 1 = " + Str(b.cross - 1));
    for (int32_t k = 0; k < b.bandlength; ++k)
        Require(std::isfinite(b.bandpass[k]), TRACKCAL_ERROR_BANDPASS, "bandpass[" + Str(k) + "] is not finite");
}

}  // namespace

// Truncation differs from rounding down below zero: centre 2 and length 5 give -0.5, which becomes
// 0 and not -1.
int64_t ArmStart(int32_t centre, int32_t length) { return int64_t(centre - 0.5 * length); }

size_t PixelSize(int32_t pixeltype) {
    switch (pixeltype) {
        case TRACKCAL_UINT8: return 1;
        case TRACKCAL_UINT16: return 2;
        case TRACKCAL_FLOAT32: return 4;
        case TRACKCAL_FLOAT64: return 8;
        default: return 0;
    }
}

void CheckCross(int32_t cross) {
    // This minimum keeps cross / 2 at 2 or more, so forgetradius 0 and 1 are always possible.
    Require(cross >= 5, TRACKCAL_ERROR_CROSS, "cross " + Str(cross) + " is below 5");
}

void CheckForgetRadius(int32_t cross, int32_t forgetradius) {
    // The strict upper bound leaves at least one radius: cross 64 allows 0 to 31, and 31 keeps a
    // single column.
    Require(forgetradius >= 0 && forgetradius < cross / 2, TRACKCAL_ERROR_FORGETRADIUS,
            "forgetradius " + Str(forgetradius) + " lies outside 0 .. cross / 2 - 1 = " + Str(cross / 2 - 1));
}

TableShape CheckedTableShape(int32_t cross, int32_t forgetradius, int32_t slices) {
    CheckCross(cross);
    CheckForgetRadius(cross, forgetradius);
    Require(slices >= 1, TRACKCAL_ERROR_SHAPE, "slices " + Str(slices) + " is below 1");
    const int64_t radii = cross / 2 - forgetradius, elements = radii * slices;
    // Each entry is a real and an imaginary number, so the doubled count must fit. Cross 64,
    // forgetradius 4 and 100 slices give 28 radii, 2800 entries and 5600 numbers.
    Require(2 * elements <= INT32_MAX, TRACKCAL_ERROR_SHAPE,
            "slices x radii = " + Str(elements) + " complex entries exceed the int32 range");
    return {int32_t(radii), int32_t(elements)};
}

void CheckStack(const StackView& s) {
    const size_t pixel = PixelSize(s.pixeltype);
    Require(pixel > 0, TRACKCAL_ERROR_CHOICE, "pixeltype " + Str(s.pixeltype) + " is unknown");
    Require(s.rows >= 1 && s.cols >= 1, TRACKCAL_ERROR_SHAPE,
            "frames of " + Str(s.rows) + " rows x " + Str(s.cols) + " columns hold no pixel");
    Require(int64_t(s.rows) * s.cols <= INT32_MAX, TRACKCAL_ERROR_SHAPE,
            "frames of " + Str(s.rows) + " x " + Str(s.cols) + " pixels exceed the int32 range");
    // The pitch is in bytes and may include padding: 100 columns of uint16 need at least 200.
    Require(s.rowpitch >= int64_t(s.cols) * int64_t(pixel), TRACKCAL_ERROR_SHAPE,
            "rowpitch " + Str(s.rowpitch) + " is below cols x pixel size = " + Str(int64_t(s.cols) * int64_t(pixel)));
    Require(s.slices >= 1, TRACKCAL_ERROR_SHAPE, "slices " + Str(s.slices) + " is below 1");
    Require(s.framesperslice >= 1, TRACKCAL_ERROR_SHAPE, "framesperslice " + Str(s.framesperslice) + " is below 1");
    const int64_t frames = int64_t(s.slices) * s.framesperslice;
    Require(frames <= INT32_MAX, TRACKCAL_ERROR_SHAPE, "slices x framesperslice exceeds the int32 range");
    // The pointers form one flat array of slices x framesperslice entries, so one null anywhere
    // refuses the whole stack.
    for (int64_t k = 0; k < frames; ++k)
        Require(s.frames[k] != nullptr, TRACKCAL_ERROR_NULL, "frames[" + Str(k) + "] is a null pointer");
}

void CheckBead(const BeadSettings& b, int32_t rows, int32_t cols) {
    Require(b.tracker == TRACKCAL_VANDREL || b.tracker == TRACKCAL_KESTRUM, TRACKCAL_ERROR_CHOICE,
            "tracker " + Str(b.tracker) + " is unknown");
    // Cross is settled first because the radius limit, the weight count and the window are all
    // derived from it.
    CheckCross(b.cross);
    Require(b.crossthickness >= 1, TRACKCAL_ERROR_CROSS, "crossthickness " + Str(b.crossthickness) + " is below 1");
    CheckForgetRadius(b.cross, b.forgetradius);
    CheckBandWeights(b);
    CheckWindow(b, rows, cols);
}

}  // namespace trackcal
