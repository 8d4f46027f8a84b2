/* Library Vandrel: X, Y and Z of every bead in every image of a batch in one call.
 * Element types of the handles in this library: Array1d, Array2d float; Array2dComplex two
 * floats (re, im); Array1dInt int32; Image uint8; BoolArray one byte per bead. */
#ifndef VANDREL_H
#define VANDREL_H

#include "arrayhandles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest status text any call writes, in bytes. errorstring needs this much room;
 * no terminating zero byte is written, and the bytes behind the text keep their contents. */
#define VANDREL_STATUS_TEXT_MAX 256

/* Measures every bead b < length of x in every image i of `image`. X, Y and Z of (i, b)
 * go to element i * numofbeads + b of xout, yout and zout (from byte 8 of their blocks);
 * beads that leave the usable range get status 0 in beadstatus. threadsused element 0
 * receives the work items per block of the one-dimensional launches. errorstring receives
 * "No_Errors" or a description of what went wrong. The result is always 0.
 *
 * Failures: a call that cannot allocate, copy, launch, plan or transform what it needs stops
 * at that step, and errorstring receives the CUDA runtime's description of it ("out of
 * memory", for instance), or for a transform, a text naming cuFFT's result ("transform
 * execution failed (CUFFT_EXEC_FAILED)"). It writes no output it did not compute: X and Y
 * only when the lateral phase completed, Z and the statuses only when the axial and status
 * phases did, threadsused only once the device buffers are set up; the others keep their
 * contents.
 *
 * Limits, each checked before anything is written and without overflow: a launch shape the
 * device could not run is refused with "invalid configuration argument: " and the field and
 * limit: threadsperblock above 1024; a pair block (imagesperblock x beadsperblock) above 1024
 * work items, on a GPU above 512, the pair kernels' launch bound; radbeadsperblock above 64; a
 * radial block (cross x radimagesperblock x radbeadsperblock) above 1024. Refused with
 * "invalid argument: " and the limit: image rows or columns above 2^24 (16777216), beyond which
 * float positions no longer resolve every pixel; cross outside 5 .. 1024; numofimages x
 * numofbeads x cross x cross above 2^31 - 1; numofbeads above 65535 x beadsperblock; images of
 * more than 2^63 - 1 bytes.
 *
 * Memory: a build for the CPU reads the caller's images where they lie and keeps the device
 * buffers of 64 KiB or more, and the transform plans, of the latest calls for the next call
 * of the same shape; they stay resident between calls (about 44 bytes per image-bead pair
 * and cross element, 280 MB for 1000 images x 100 beads at cross 64) and are released when a
 * call of another shape or the unloading of the library needs them gone. A build for the
 * GPU frees all device memory before it returns. */
TRACKER_EXPORT int32_t Vandrel(int32_t threadsperblock, int32_t imagesperblock,
                               int32_t beadsperblock, int32_t radimagesperblock,
                               int32_t radbeadsperblock, Array1dInt** x, Array1dInt** y,
                               int32_t cross, int32_t crossthickness, Image** image,
                               Array2d** xout, Array2d** yout, Array2d** zout,
                               ArrayCluster** beadcalibration, BoolArray** beadstatus,
                               char* errorstring, Array1d** threadsused);

/* The device backend the library was built for: "cpu" or "cuda". */
TRACKER_EXPORT const char* VandrelBackend(void);

/* Whether the backend has a usable device: 0, with "No_Errors" in message, when it has (the
 * CPU always has); otherwise non-zero and the runtime's reason ("no CUDA-capable device is
 * detected", for instance). message receives a zero-terminated text of at most messagelength
 * bytes. */
TRACKER_EXPORT int32_t VandrelDeviceCheck(char* message, int32_t messagelength);

#ifdef __cplusplus
}
#endif

#endif
