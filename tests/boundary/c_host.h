// Functions of the C host unit (c_host.c) that the boundary tests call: blocks built and
// records packed by C code through the public headers and their element helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kestrum.h"
#include "trackcal.h"
#include "vandrel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size and field offsets of CalibrationRecord as the C compiler lays it out.
typedef struct CRecordLayout {
    size_t size, forgetradius, reserved, cosband, amplitudes, corkscrews, Real;
} CRecordLayout;

// The four exports by their full types; C code assigns them, so a declaration that changes
// its parameters stops compiling as C.
typedef struct CExports {
    int32_t (*vandrel)(int32_t, int32_t, int32_t, int32_t, int32_t, Array1dInt**, Array1dInt**,
                       int32_t, int32_t, Image**, Array2d**, Array2d**, Array2d**,
                       ArrayCluster**, BoolArray**, char*, Array1d**);
    void (*kestrum)(XYZTrackInData, XYZTrackOutData);
    void (*calibration)(int32_t, int32_t, int32_t, int32_t, Array2d**, double*, double*,
                        Array1d**);
    void (*radialprofile)(int32_t, float, float, Array1d**, Array2d**);
} CExports;

void c_fill_kestrum_array1d(void* block, int32_t length, const double* values);
void c_fill_vandrel_array1d(void* block, int32_t length, const float* values);
void c_fill_kestrum_array2d(void* block, int32_t rows, int32_t cols, const double* values);
// Pixel (i, r, c) of the image block gets the value (i * 100 + r * 10 + c) mod 256.
void c_fill_image(void* block, int32_t images, int32_t rows, int32_t cols);

// The exports of library Trackcal by their full types, assigned by C code.
typedef struct CTrackcalExports {
    const char* (*message)(void);
    int32_t (*tablesize)(int32_t, int32_t, int32_t, int32_t*, int32_t*);
    int32_t (*bandpass)(int32_t, double, double, double*, int32_t);
    int32_t (*ringbandpass)(int32_t, double, double*, int32_t);
    int32_t (*build)(const void* const*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                     int32_t, int32_t, int32_t, int32_t, int32_t, const double*, int32_t, double*, double*,
                     double*, int32_t, double*, double*, int32_t);
    int32_t (*buildfloat)(const void* const*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const double*, int32_t,
                          float*, float*, float*, int32_t, double*, double*, int32_t);
} CTrackcalExports;

CRecordLayout c_record_layout(void);
void c_put_record(void* cluster, size_t b, const CalibrationRecord* r);
CalibrationRecord c_get_record(const void* cluster, size_t b);

CExports c_exports(void);
CTrackcalExports c_trackcal_exports(void);
// TrackcalTableSize of Trackcal called from C: its status, radii and elements.
int32_t c_trackcal_table_size(int32_t cross, int32_t forgetradius, int32_t slices, int32_t* radii,
                              int32_t* elements);
// RadialProfile of Kestrum called from C on an Array2d of doubles.
void c_radial_profile(int32_t cross, float x, float y, void* profileblock, void* imageblock);

// A session opened from C without a shape: the code, and the message in message.
int32_t c_session_open_without_shape(char* message, int32_t length);

#ifdef __cplusplus
}
#endif
