/* Host array handles shared by libraries Vandrel and Kestrum, and the one export macro.
 *
 * A handle is a pointer to a pointer to one caller-owned block. The block holds one signed
 * 32-bit size field per dimension, outermost first, directly followed by the row-major
 * elements with no padding, also for 8-byte elements (a double of a 1-D block sits at byte 4).
 * All values are little-endian.
 *
 *   type             size fields              element in Vandrel      element in Kestrum
 *   Array1dInt       length                   int32                   -
 *   Array1d          length                   float                   double
 *   Array2d          rows, columns            float                   double
 *   Array1dComplex   length                   -                       2 x double (re, im)
 *   Array2dComplex   rows, columns            2 x float (re, im)      2 x double (re, im)
 *   Image            images, rows, columns    uint8                   -
 *   BoolArray        length                   byte, nonzero = true    -
 *   ArrayCluster     length                   CalibrationRecord       -
 *
 * The element type of Array1d, Array2d and the complex types differs between the two
 * libraries, so the handle types are opaque here: one translation unit can include both
 * libraries' headers. Elements are reached through the offset and memcpy helpers below,
 * never through a cast to a wider type (elements are not aligned to their own size). */
#ifndef ARRAYHANDLES_H
#define ARRAYHANDLES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#define TRACKER_EXPORT __declspec(dllexport)
#else
#define TRACKER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Array1dInt Array1dInt;
typedef struct Array1d Array1d;
typedef struct Array2d Array2d;
typedef struct Array1dComplex Array1dComplex;
typedef struct Array2dComplex Array2dComplex;
typedef struct Image Image;
typedef struct BoolArray BoolArray;
typedef struct ArrayCluster ArrayCluster;

/* The calibration record of one bead, element b of the ArrayCluster that Vandrel receives.
 * The field order is fixed; the four handle fields are pointer-sized, so a record is
 * 24 bytes in a 32-bit process and 40 bytes in a 64-bit one. Records are packed: record b
 * starts at byte 4 + sizeof(CalibrationRecord) * b of the block, which is not aligned for
 * pointers, so read it with ah_get_record. */
typedef struct CalibrationRecord {
    int32_t forgetradius;        /* innermost radial bins left out of the Z comparison */
    uint8_t reserved[4];         /* carried unchanged, never read or written */
    Array1d** cosband;           /* float weights per frequency bin */
    Array2d** amplitudes;        /* float, slices x radii */
    Array2dComplex** corkscrews; /* complex float, slices x radii */
    Array2d** Real;              /* float, slices x radii */
} CalibrationRecord;

/* Byte offset of element `index` (row-major) in a block with `ndims` size fields. */
static inline size_t ah_offset(int ndims, size_t index, size_t elemsize) {
    return 4u * (size_t)ndims + index * elemsize;
}

/* Size field `dim` (0 = outermost) of a block. */
static inline int32_t ah_dim(const void* block, int dim) {
    int32_t v;
    memcpy(&v, (const unsigned char*)block + 4u * (size_t)dim, sizeof v);
    return v;
}

static inline void ah_set_dim(void* block, int dim, int32_t v) {
    memcpy((unsigned char*)block + 4u * (size_t)dim, &v, sizeof v);
}

/* Copy `count` elements of `elemsize` bytes starting at element `index` out of a block. */
static inline void ah_get(const void* block, int ndims, size_t index, void* dst,
                          size_t elemsize, size_t count) {
    memcpy(dst, (const unsigned char*)block + ah_offset(ndims, index, elemsize),
           elemsize * count);
}

/* Copy `count` elements into a block starting at element `index`. */
static inline void ah_put(void* block, int ndims, size_t index, const void* src,
                          size_t elemsize, size_t count) {
    memcpy((unsigned char*)block + ah_offset(ndims, index, elemsize), src, elemsize * count);
}

static inline CalibrationRecord ah_get_record(const void* clusterblock, size_t b) {
    CalibrationRecord r;
    ah_get(clusterblock, 1, b, &r, sizeof r, 1);
    return r;
}

static inline void ah_put_record(void* clusterblock, size_t b, const CalibrationRecord* r) {
    ah_put(clusterblock, 1, b, r, sizeof *r, 1);
}

#ifdef __cplusplus
}
#endif

#endif
