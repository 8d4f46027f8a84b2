/* Library Trackcal: the calibration tables of one bead built from a Z-stack of camera frames,
 * for library Vandrel or library Kestrum.
 *
 * A Z-stack holds `slices` slices, slice s taken at height z0 + s * dz, each of
 * `framesperslice` frames that are averaged pixel by pixel before the slice is measured.
 * For every slice, Kestrum's Calibration export measures the bead's centre from its rough
 * position (x, y) and its radial profile of cross / 2 samples around that centre; the
 * profile is filtered as the trackers filter it (mirrored into cross - 1 points, the last of
 * them 0 for an odd cross; forward DFT; bin k times bandpass[k]; inverse DFT, both
 * unnormalised; divided by cross - 1 for Vandrel or by cross for Kestrum) and its left half,
 * read from the centre outwards and conjugated, gives row s of the tables for radii
 * forgetradius .. cross / 2 - 1:
 *   corkscrews   the complex filtered profile, interleaved (re, im)
 *   Real         its real part
 *   amplitudes   its magnitude
 * Tables are row-major, slices x radii with radii = cross / 2 - forgetradius. The band-pass
 * weights passed in are the tables' cosband: Vandrel takes them as they are (as floats),
 * Kestrum as the complex coefficients (w, 0). Kestrum measures the plans of its lateral
 * transforms, so tables of one stack may differ in their last bits from one process to the
 * next, unless the process loads its FFTW plans from saved wisdom first.
 *
 * Every function returns TRACKCAL_OK or one of the error codes below and leaves a message
 * that TrackcalMessage returns on the same thread. No function writes to any output when it
 * returns an error, and none writes beyond the counts it was given.
 *
 * Threads: a build plans FFTW double-precision transforms, and so does the Calibration export
 * it calls. FFTW's planner belongs to the whole process and may be used by one thread at a
 * time. Builds are serialised by a lock of this library, so they may be called from many
 * threads; but no build may overlap, on another thread, a call of library Kestrum or any
 * other code of the process that plans or destroys FFTW double-precision plans. The other
 * functions plan nothing and are safe from any thread. */
#ifndef TRACKCAL_H
#define TRACKCAL_H

#include "arrayhandles.h"
#include "pixeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define TRACKCAL_OK 0
#define TRACKCAL_ERROR_NULL 1          /* a pointer argument, or one of the frames, is null */
#define TRACKCAL_ERROR_SHAPE 2         /* rows, cols, rowpitch, slices or framesperslice */
#define TRACKCAL_ERROR_CHOICE 3        /* an unknown pixel type or tracker */
#define TRACKCAL_ERROR_CROSS 4         /* cross below 5 or crossthickness below 1 */
#define TRACKCAL_ERROR_FORGETRADIUS 5  /* forgetradius outside 0 .. cross / 2 - 1 */
#define TRACKCAL_ERROR_BANDPASS 6      /* weights not cross - 1 long or not finite; bad band */
#define TRACKCAL_ERROR_WINDOW 7        /* the bead's window leaves the frames */
#define TRACKCAL_ERROR_CAPACITY 8      /* an output array is smaller than the result */
#define TRACKCAL_ERROR_UNMEASURABLE 9  /* the bead of a slice could not be measured */
#define TRACKCAL_ERROR_INTERNAL 10     /* out of memory or an internal failure */

/* Pixel types of the frames: those of pixeltypes.h under this library's names. */
#define TRACKCAL_UINT8 TRACKER_PIXEL_UINT8
#define TRACKCAL_UINT16 TRACKER_PIXEL_UINT16
#define TRACKCAL_FLOAT32 TRACKER_PIXEL_FLOAT32
#define TRACKCAL_FLOAT64 TRACKER_PIXEL_FLOAT64

/* The tracker the tables are scaled for. */
#define TRACKCAL_VANDREL 1
#define TRACKCAL_KESTRUM 2

/* Longest message, terminating zero included. */
#define TRACKCAL_MESSAGE_MAX 256

/* The message of the calling thread's last call of this library: "ok" after success, or what
 * was wrong. The text stays valid until the thread's next call; before any call it is "ok". */
TRACKER_EXPORT const char* TrackcalMessage(void);

/* The shape of a bead's tables: *radii = cross / 2 - forgetradius columns and
 * *elements = slices x radii entries of Real and amplitudes, and complex entries of
 * corkscrews (2 x elements numbers). cross at least 5, forgetradius in 0 .. cross / 2 - 1,
 * slices at least 1, and 2 x elements within int32. */
TRACKER_EXPORT int32_t TrackcalTableSize(int32_t cross, int32_t forgetradius, int32_t slices,
                                         int32_t* radii, int32_t* elements);

/* Band-pass weights for the cross - 1 point transform of a mirrored radial profile, written
 * to weights[0 .. cross - 2] (length at least cross - 1): a raised cosine
 * 0.5 (1 + cos(pi (k - centre) / halfwidth)) on the bins k = 1 .. (cross - 1) / 2 with
 * |k - centre| < halfwidth, and 0 on every other bin: bin 0 (the mean) and the bins above
 * (cross - 1) / 2 (negative frequencies). Being one-sided, the band turns the mirrored profile
 * into a complex one whose phase follows the rings outwards and advances with z. centre
 * finite, halfwidth positive and finite. */
TRACKER_EXPORT int32_t TrackcalBandPass(int32_t cross, double centre, double halfwidth,
                                        double* weights, int32_t length);

/* The band for rings of spacing `wavelength` pixels: centre (cross - 1) / wavelength, the bin
 * of the ring frequency, and half-width 0.75 times the centre, which also passes the wider
 * inner rings of a bead far from focus. */
TRACKER_EXPORT int32_t TrackcalRingBandPass(int32_t cross, double wavelength, double* weights,
                                            int32_t length);

/* The tables of one bead, in double precision.
 *   frames          slices x framesperslice frame pointers, slice-major: frame f of slice s
 *                   is frames[s * framesperslice + f]
 *   pixeltype       TRACKCAL_UINT8, _UINT16, _FLOAT32 or _FLOAT64
 *   rows, cols      pixels of every frame, rows x cols within int32; pixel (r, c) lies at
 *                   byte r * rowpitch + c * size of its frame
 *   rowpitch        bytes from one row to the next, at least cols times the pixel size
 *   x, y            rough column and row of the bead in the frames
 *   cross, crossthickness, forgetradius   as in library Kestrum
 *   tracker         TRACKCAL_VANDREL or TRACKCAL_KESTRUM
 *   bandpass        bandlength = cross - 1 finite weights, bin 0 first
 *   Real, amplitudes, corkscrews   capacity entries each (corkscrews: 2 x capacity numbers);
 *                   capacity at least the elements of TrackcalTableSize
 *   xcentre, ycentre   centrecapacity (at least slices) entries: the measured centre of
 *                   every slice
 * The window the measurement reads must lie inside the frames: the cross x cross square from
 * column x - cross / 2 and row y - cross / 2, and the two arms: crossthickness rows from
 * trunc(y - crossthickness / 2.0) by cross columns from trunc(x - cross / 2.0), and cross
 * rows from trunc(y - cross / 2.0) by crossthickness columns from
 * trunc(x - crossthickness / 2.0). Pixels more than cross columns or rows from (x, y) are
 * never read unless an arm reaches them; non-finite pixels that are read make the slice
 * unmeasurable, as does a measured centre more than cross / 2 - 1 from (x, y) in either axis.
 * The build holds one double-precision copy of a frame. */
TRACKER_EXPORT int32_t TrackcalBuildTables(
    const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols, int32_t rowpitch,
    int32_t slices, int32_t framesperslice, int32_t x, int32_t y, int32_t cross,
    int32_t crossthickness, int32_t forgetradius, int32_t tracker, const double* bandpass,
    int32_t bandlength, double* Real, double* amplitudes, double* corkscrews, int32_t capacity,
    double* xcentre, double* ycentre, int32_t centrecapacity);

/* As TrackcalBuildTables, with the tables rounded to single precision, as library Vandrel
 * takes them; the centres stay double. */
TRACKER_EXPORT int32_t TrackcalBuildTablesFloat(
    const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols, int32_t rowpitch,
    int32_t slices, int32_t framesperslice, int32_t x, int32_t y, int32_t cross,
    int32_t crossthickness, int32_t forgetradius, int32_t tracker, const double* bandpass,
    int32_t bandlength, float* Real, float* amplitudes, float* corkscrews, int32_t capacity,
    double* xcentre, double* ycentre, int32_t centrecapacity);

/* As TrackcalBuildTablesFloat, with the profile of slice s taken around the given centre
 * (xcentre[s], ycentre[s]) instead of the centre measured in that slice: for instance the
 * measured centres smoothed over the stack, since the bead does not move while the focus does
 * and the noise of one slice's centre should not enter that slice's profile. The profile is
 * Kestrum's RadialProfile around the centre (rounded to single precision). centrecount is at
 * least slices; every centre must be finite and within cross / 2 - 1 of (x, y) in each axis,
 * else TRACKCAL_ERROR_SHAPE naming the slice. Nothing is measured, so the build plans no
 * lateral transforms. */
TRACKER_EXPORT int32_t TrackcalBuildTablesFloatAt(
    const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols, int32_t rowpitch,
    int32_t slices, int32_t framesperslice, int32_t x, int32_t y, int32_t cross,
    int32_t crossthickness, int32_t forgetradius, int32_t tracker, const double* bandpass,
    int32_t bandlength, const double* xcentre, const double* ycentre, int32_t centrecount,
    float* Real, float* amplitudes, float* corkscrews, int32_t capacity);

/* As TrackcalBuildTablesFloatAt, with tables on a z grid rowsperslice times finer than the
 * stack's: (slices - 1) x rowsperslice + 1 rows, row s x rowsperslice + k at slice
 * s + k / rowsperslice (k = 0 .. rowsperslice - 1; the last row is the last slice). The rows
 * of the slices are those TrackcalBuildTablesFloatAt writes, bit for bit. Between slices, at
 * every radius, the magnitude and the phase of the filtered profile are each interpolated by
 * a Catmull-Rom cubic through the four nearest slices (the neighbour missing beyond either
 * end extrapolated linearly, a magnitude below 0 taken as 0), the phase unwrapped along z
 * with every step between slices taken within -pi .. pi; Real and amplitudes are the real
 * part and magnitude of the interpolated value. The interpolation follows the phase as it
 * turns by up to pi per slice; beyond that the rows between slices turn the short way round.
 * A tracker's Z in these tables' rows divided by rowsperslice is Z in stack slices.
 * rowsperslice at least 1 and the rows within int32, else TRACKCAL_ERROR_SHAPE; capacity at
 * least the elements of TrackcalTableSize for that many rows. */
TRACKER_EXPORT int32_t TrackcalBuildTablesFloatAtFine(
    const void* const* frames, int32_t pixeltype, int32_t rows, int32_t cols, int32_t rowpitch,
    int32_t slices, int32_t framesperslice, int32_t x, int32_t y, int32_t cross,
    int32_t crossthickness, int32_t forgetradius, int32_t tracker, const double* bandpass,
    int32_t bandlength, const double* xcentre, const double* ycentre, int32_t centrecount,
    int32_t rowsperslice, float* Real, float* amplitudes, float* corkscrews, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
