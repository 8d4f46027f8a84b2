// The exports of library Trackcal. Each entry runs its body in Guarded, which turns a refusal
// or any exception into the status code and the calling thread's message; nothing is thrown
// across the C boundary.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "bandpass.h"
#include "checks.h"
#include "refine.h"
#include "refusal.h"
#include "tables.h"
#include "trackcal.h"

namespace {

using trackcal::Refusal;

// Carries a build from raw C arguments to filled caller buffers. The entries pack their arguments
// into small structs, check them, compute complex tables in double precision and convert these to
// the caller's element type on writing. Two paths share the checks and the table writer: one also
// hands back the centres it measured, the other takes the centres as input and can refine the rows
// along z. The only state kept here between calls is this per-thread message, which each guarded
// call overwrites.
thread_local char message[TRACKCAL_MESSAGE_MAX] = "ok";

void SetMessage(const char* text) {
    std::strncpy(message, text, TRACKCAL_MESSAGE_MAX - 1);
    // strncpy adds no terminator when the text fills the space it is given, so the last byte is
    // set by hand and longer messages are cut.
    message[TRACKCAL_MESSAGE_MAX - 1] = '\0';
}

// Success also resets the message, so no text from an earlier failure lingers. The handlers copy
// their text into the fixed buffer without allocating, which lets the out-of-memory case still
// report itself.
template <class Body>
int32_t Guarded(Body body) {
    try {
        body();
        SetMessage("ok");
        return TRACKCAL_OK;
    } catch (const Refusal& r) {
        // The text is copied out here because the Refusal is destroyed when its handler ends.
        SetMessage(r.what());
        return r.status;
    } catch (const std::bad_alloc&) {
        SetMessage("out of memory");
    } catch (...) {
        SetMessage("internal failure");
    }
    // Reached only from the two handlers that set a message without returning a status of their
    // own.
    return TRACKCAL_ERROR_INTERNAL;
}

void RequirePointer(const void* p, const char* name) {
    if (p == nullptr) throw Refusal(TRACKCAL_ERROR_NULL, std::string(name) + " is a null pointer");
}

// Rows of tables refined rowsperslice times over `slices` slices, checked to fit int32.
int32_t FineRows(int32_t slices, int32_t rowsperslice) {
    if (rowsperslice < 1)
        throw Refusal(TRACKCAL_ERROR_SHAPE, "rowsperslice " + std::to_string(rowsperslice) + " is below 1");
    // Each of the slices - 1 gaps contributes rowsperslice rows and the last slice adds one: 5
    // slices at 4 rows give 17. With rowsperslice 1 the result is simply slices.
    const int64_t rows = int64_t(slices - 1) * rowsperslice + 1;
    if (slices < 1 || rows > INT32_MAX)
        throw Refusal(TRACKCAL_ERROR_SHAPE, std::to_string(slices) + " slices of " + std::to_string(rowsperslice) +
                                                " rows each do not fit int32");
    return int32_t(rows);
}

// The tables a build writes, in double or single precision, and the centres it measured.
template <class T>
struct TableOutputs {
    T *Real, *amplitudes, *corkscrews;
    // Counts table entries, not numbers: Real and amplitudes need this many values, corkscrews
    // twice as many.
    int32_t capacity;
};
struct CentreOutputs {
    double *xcentre, *ycentre;
    int32_t centrecapacity;
};

// The frames, the bead and the band-pass of a build.
void CheckBuild(const trackcal::StackView& stack, const trackcal::BeadSettings& bead) {
    // Both pointers must be tested first, since CheckStack reads the frames array and CheckBead
    // reads the weights.
    RequirePointer(stack.frames, "frames");
    RequirePointer(bead.bandpass, "bandpass");
    trackcal::CheckStack(stack);
    // Runs after CheckStack so that the window is compared with rows and cols already known to be
    // positive.
    trackcal::CheckBead(bead, stack.rows, stack.cols);
}

// Expects CheckBuild to have passed. The default rowsperslice of 1 sizes the tables at one row per
// slice; a refined build passes its own factor, so the capacity is compared with the final row
// count.
template <class T>
void CheckTableOutputs(const TableOutputs<T>& o, const trackcal::StackView& stack,
                       const trackcal::BeadSettings& bead, int32_t rowsperslice = 1) {
    RequirePointer(o.Real, "Real");
    RequirePointer(o.amplitudes, "amplitudes");
    RequirePointer(o.corkscrews, "corkscrews");
    const trackcal::TableShape shape =
        trackcal::CheckedTableShape(bead.cross, bead.forgetradius, FineRows(stack.slices, rowsperslice));
    // One capacity covers all three buffers: 17 rows of 28 radii need 476, which means 952 numbers
    // in corkscrews. A larger capacity is accepted.
    if (o.capacity < shape.elements)
        throw Refusal(TRACKCAL_ERROR_CAPACITY, "capacity " + std::to_string(o.capacity) + " is below the " +
                                                   std::to_string(shape.elements) + " table entries");
}

void CheckCentreOutputs(const CentreOutputs& o, int32_t slices) {
    RequirePointer(o.xcentre, "xcentre");
    RequirePointer(o.ycentre, "ycentre");
    // One centre is needed per slice, however many frames each slice has.
    if (o.centrecapacity < slices)
        throw Refusal(TRACKCAL_ERROR_CAPACITY, "centrecapacity " + std::to_string(o.centrecapacity) +
                                                   " is below the " + std::to_string(slices) + " slices");
}

// The loop runs over the table's own size and not the caller's capacity, so spare room at the end
// is left as it was. The table must therefore be no larger than the shape that CheckTableOutputs
// accepted.
template <class T>
void WriteTables(const trackcal::Tables& t, const TableOutputs<T>& o) {
    for (size_t e = 0; e < t.corkscrews.size(); ++e) {
        const std::complex<double> c = t.corkscrews[e];
        // An entry of 3 + 4i writes 3 to Real, 5 to amplitudes and the pair 3, 4 to corkscrews.
        // The magnitude is taken in double precision before it is narrowed to T.
        o.Real[e] = static_cast<T>(c.real());
        o.amplitudes[e] = static_cast<T>(std::abs(c));
        o.corkscrews[2 * e] = static_cast<T>(c.real());
        o.corkscrews[2 * e + 1] = static_cast<T>(c.imag());
    }
}

void WriteCentres(const trackcal::Tables& t, const CentreOutputs& o) {
    // The size of xcentre drives both copies, so ycentre must hold at least as many values.
    for (size_t s = 0; s < t.xcentre.size(); ++s) {
        o.xcentre[s] = t.xcentre[s];
        o.ycentre[s] = t.ycentre[s];
    }
}

// Every argument is checked before the first frame is read, and the outputs are written only
// once every slice has been measured.
template <class T>
int32_t Build(const trackcal::StackView& stack, const trackcal::BeadSettings& bead, const TableOutputs<T>& tables,
              const CentreOutputs& centres) {
    // Capturing by reference is sound because Guarded runs the body before it returns.
    return Guarded([&] {
        CheckBuild(stack, bead);
        CheckTableOutputs(tables, stack, bead);
        CheckCentreOutputs(centres, stack.slices);
        // The result is held in a local until it is complete, so an exception thrown here leaves
        // the caller's buffers unchanged.
        const trackcal::Tables t = trackcal::BuildTables(stack, bead);
        WriteTables(t, tables);
        WriteCentres(t, centres);
    });
}

}  // namespace

// Returns the calling thread's own buffer, not a copy: the next guarded call on that thread
// overwrites the text, and the pointer must not outlive the thread. Reading it does not go through
// Guarded, so it leaves the message as it is.
const char* TrackcalMessage(void) { return message; }

// The elements value is the capacity that a build needs, with corkscrews sized at twice that. For
// a refined build, pass the refined row count as slices, such as 17 for 5 slices at 4 rows each.
// Both outputs are written only after the shape has been accepted.
int32_t TrackcalTableSize(int32_t cross, int32_t forgetradius, int32_t slices, int32_t* radii, int32_t* elements) {
    return Guarded([&] {
        RequirePointer(radii, "radii");
        RequirePointer(elements, "elements");
        const trackcal::TableShape shape = trackcal::CheckedTableShape(cross, forgetradius, slices);
        *radii = shape.radii;
        *elements = shape.elements;
    });
}

int32_t TrackcalBandPass(int32_t cross, double centre, double halfwidth, double* weights, int32_t length) {
    // A null weights pointer needs no test here, because BandPass refuses it itself.
    return Guarded([&] { trackcal::BandPass(cross, centre, halfwidth, weights, length); });
}

int32_t TrackcalRingBandPass(int32_t cross, double wavelength, double* weights, int32_t length) {
    return Guarded([&] { trackcal::RingBandPass(cross, wavelength, weights, length); });
}

int32_t TrackcalBuildTables(const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols,
                            int32_t rowpitch, int32_t slices, int32_t framesperslice, int32_t x, int32_t y,
                            int32_t cross, int32_t crossthickness, int32_t forgetradius, int32_t tracker,
                            const double* bandpass, int32_t bandlength, double* Real, double* amplitudes,
                            double* corkscrews, int32_t capacity, double* xcentre, double* ycentre,
                            int32_t centrecapacity) {
    // The braces fill the structs by position, and neighbouring fields share a type, so a swapped
    // pair would still compile. Keep these lists in the field order of StackView, BeadSettings and
    // the output structs.
    return Build<double>({frames, pixeltype, rows, cols, rowpitch, slices, framesperslice},
                         {x, y, cross, crossthickness, forgetradius, tracker, bandpass, bandlength},
                         {Real, amplitudes, corkscrews, capacity}, {xcentre, ycentre, centrecapacity});
}

int32_t TrackcalBuildTablesFloat(const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols,
                                 int32_t rowpitch, int32_t slices, int32_t framesperslice, int32_t x, int32_t y,
                                 int32_t cross, int32_t crossthickness, int32_t forgetradius, int32_t tracker,
                                 const double* bandpass, int32_t bandlength, float* Real, float* amplitudes,
                                 float* corkscrews, int32_t capacity, double* xcentre, double* ycentre,
                                 int32_t centrecapacity) {
    // Only the table outputs are narrowed to float; the computed tables and the centres stay in
    // double.
    return Build<float>({frames, pixeltype, rows, cols, rowpitch, slices, framesperslice},
                        {x, y, cross, crossthickness, forgetradius, tracker, bandpass, bandlength},
                        {Real, amplitudes, corkscrews, capacity}, {xcentre, ycentre, centrecapacity});
}

namespace {

// The body of the builds around given centres: the tables of the slices, refined
// rowsperslice times along z.
int32_t BuildAt(const trackcal::StackView& stack, const trackcal::BeadSettings& bead, const double* xcentre,
                const double* ycentre, int32_t centrecount, int32_t rowsperslice, const TableOutputs<float>& tables) {
    return Guarded([&] {
        // Has to come first: the checks below use stack.slices and the bead's sizes as values
        // already accepted.
        CheckBuild(stack, bead);
        RequirePointer(xcentre, "xcentre");
        RequirePointer(ycentre, "ycentre");
        if (centrecount < stack.slices)
            throw Refusal(TRACKCAL_ERROR_CAPACITY, "centrecount " + std::to_string(centrecount) + " is below the " +
                                                       std::to_string(stack.slices) + " slices");
        // Uses the refined row count, so a buffer that is too small is refused before any table is
        // computed.
        CheckTableOutputs(tables, stack, bead, rowsperslice);
        trackcal::Tables t = trackcal::BuildTablesAt(stack, bead, xcentre, ycentre);
        // A factor of 1 keeps the tables as built. Otherwise the refined rows replace the
        // originals; the column count passed must equal the radii of CheckedTableShape, or the
        // result would not match the capacity checked above.
        if (rowsperslice > 1)
            t.corkscrews = trackcal::RefineRows(t.corkscrews, stack.slices, bead.cross / 2 - bead.forgetradius,
                                                rowsperslice);
        WriteTables(t, tables);
    });
}

}  // namespace

int32_t TrackcalBuildTablesFloatAt(const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols,
                                   int32_t rowpitch, int32_t slices, int32_t framesperslice, int32_t x, int32_t y,
                                   int32_t cross, int32_t crossthickness, int32_t forgetradius, int32_t tracker,
                                   const double* bandpass, int32_t bandlength, const double* xcentre,
                                   const double* ycentre, int32_t centrecount, float* Real, float* amplitudes,
                                   float* corkscrews, int32_t capacity) {
    // The fixed factor of 1 gives one row per slice, so the capacity needed is slices x radii.
    return BuildAt({frames, pixeltype, rows, cols, rowpitch, slices, framesperslice},
                   {x, y, cross, crossthickness, forgetradius, tracker, bandpass, bandlength}, xcentre, ycentre,
                   centrecount, 1, {Real, amplitudes, corkscrews, capacity});
}

int32_t TrackcalBuildTablesFloatAtFine(const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols,
                                       int32_t rowpitch, int32_t slices, int32_t framesperslice, int32_t x,
                                       int32_t y, int32_t cross, int32_t crossthickness, int32_t forgetradius,
                                       int32_t tracker, const double* bandpass, int32_t bandlength,
                                       const double* xcentre, const double* ycentre, int32_t centrecount,
                                       int32_t rowsperslice, float* Real, float* amplitudes, float* corkscrews,
                                       int32_t capacity) {
    // Differs from the entry above only in passing on rowsperslice. The capacity must cover
    // ((slices - 1) x rowsperslice + 1) x radii entries.
    return BuildAt({frames, pixeltype, rows, cols, rowpitch, slices, framesperslice},
                   {x, y, cross, crossthickness, forgetradius, tracker, bandpass, bandlength}, xcentre, ycentre,
                   centrecount, rowsperslice, {Real, amplitudes, corkscrews, capacity});
}
