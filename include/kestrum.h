/* Library Kestrum: X, Y and Z of one bead in one image per call, in double precision.
 * Element types of the handles in this library: Array1d, Array2d double; Array1dComplex and
 * Array2dComplex two doubles (re, im). Every export is safe to call from many threads.
 * Kestrum and Calibration keep their FFTW plans and buffers per thread and per cross between
 * calls: a thread's first call with a cross plans them, and they are released when the thread
 * ends. Each thread holds about 17 KiB for cross 64 (13 KiB for 32, 35 KiB for 128) for
 * every cross it has used.
 * Handles: a call whose input handles, or the blocks they point to, are missing gives the
 * result of an unmeasurable bead; a call with a missing output writes nothing. */
#ifndef KESTRUM_H
#define KESTRUM_H

#include "arrayhandles.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XYZTrackInData {
    int32_t x;                   /* rough column of the bead centre, pixels */
    int32_t y;                   /* rough row of the bead centre, pixels */
    int32_t cross;               /* arm length N; the radial profile has N / 2 samples */
    int32_t crossthickness;      /* pixel lines averaged into each arm */
    int32_t forgetradius;        /* innermost radii left out of the Z comparison */
    Array2d** image;             /* rows x columns of doubles */
    Array2d** Real;              /* slices x (N / 2 - forgetradius) real reference profiles */
    Array2d** amplitudes;        /* slices x at least N / 2 - forgetradius weights */
    Array1dComplex** bandpass;   /* at least N - 1 complex filter coefficients */
    Array2dComplex** corkscrews; /* slices x at least N / 2 - forgetradius complex profiles */
} XYZTrackInData;

typedef struct XYZTrackOutData {
    int32_t* index; /* nearest row of Real */
    double* xout;   /* refined column */
    double* yout;   /* refined row */
    double* zout;   /* fractional calibration row */
} XYZTrackOutData;

/* X, Y and Z of one bead. Writes the four outputs, nothing else, once all are known.
 * A cross or radial square outside the image, forgetradius outside 0 .. cross / 2 - 1,
 * Real without rows, tables or bandpass too small for them, cross below 5, crossthickness
 * below 1, a bead whose peaks cannot be fitted, or FFT buffers or plans that cannot be
 * obtained give index -1 and NaN for X, Y and Z. Near either end of the tables the five
 * slices of the phase fit are the five nearest inside them; tables of fewer than five slices
 * give the index and NaN for Z. Where the amplitudes of those five slices are all 0 over the
 * radii compared, Z is the vertex of the least-squares parabola of the profile's distances to
 * their Real rows instead (NaN when it opens downward or its vertex lies more than half a
 * slice outside the five). */
TRACKER_EXPORT void Kestrum(XYZTrackInData in, XYZTrackOutData out);

/* X and Y of one bead and its radial profile of cross / 2 samples around (X, Y); the
 * profile's length field and further elements are left as they are. Inputs that do not fit
 * (as for Kestrum, without the tables), and FFT buffers or plans that cannot be obtained,
 * give NaN for X, Y and the profile samples. */
TRACKER_EXPORT void Calibration(int32_t x, int32_t y, int32_t cross, int32_t crossthickness,
                                Array2d** image, double* xout, double* yout, Array1d** profile);

/* The radial profile of cross / 2 samples around the centre (x, y) into profile; pixels of
 * the scanned square that lie outside the image count nothing, and a radius that receives no
 * pixel gives 0. */
TRACKER_EXPORT void RadialProfile(int32_t cross, float x, float y, Array1d** profile,
                                  Array2d** image);

#ifdef __cplusplus
}
#endif

#endif
