/* A host written in C: the libraries' headers in one translation unit, blocks built with
 * the element helpers, records packed at unaligned positions and the exports called. */
#include "c_host.h"

#include <stddef.h>

#include "kestrum.h"
#include "trackcal.h"
#include "vandrel.h"
#include "vandrelsession.h"

/* The block is untyped and may start at any address, so the length and the elements go in through
   the helpers and not through a typed pointer. The caller must provide 4 + 8 * length bytes, for
   example 44 for five doubles. */
void c_fill_kestrum_array1d(void* block, int32_t length, const double* values) {
    ah_set_dim(block, 0, length);
    ah_put(block, 1, 0, values, sizeof(double), (size_t)length);
}

void c_fill_vandrel_array1d(void* block, int32_t length, const float* values) {
    ah_set_dim(block, 0, length);
    ah_put(block, 1, 0, values, sizeof(float), (size_t)length);
}

void c_fill_kestrum_array2d(void* block, int32_t rows, int32_t cols, const double* values) {
    ah_set_dim(block, 0, rows);
    ah_set_dim(block, 1, cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            /* Row-major index: with 4 columns, row 2, column 1 is element 9. Both factors are
               widened before the multiplication, so the product is not formed in int32_t. */
            const size_t k = (size_t)r * (size_t)cols + (size_t)c;
            ah_put(block, 2, k, &values[k], sizeof(double), 1);
        }
}

void c_fill_image(void* block, int32_t images, int32_t rows, int32_t cols) {
    ah_set_dim(block, 0, images);
    ah_set_dim(block, 1, rows);
    ah_set_dim(block, 2, cols);
    for (int32_t i = 0; i < images; ++i)
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                const uint8_t pixel = (uint8_t)((i * 100 + r * 10 + c) % 256);
                /* The same scheme with one more dimension: for 3 rows and 5 columns, pixel (1, 2,
                   4) is (1 * 3 + 2) * 5 + 4 = 29, the last of two images. */
                const size_t k = ((size_t)i * (size_t)rows + (size_t)r) * (size_t)cols + (size_t)c;
                ah_put(block, 3, k, &pixel, 1, 1);
            }
}

CRecordLayout c_record_layout(void) {
    /* The initialisers are positional and all of type size_t, so a swapped pair would still
       compile; keep them in the field order of CRecordLayout. */
    const CRecordLayout layout = {
        sizeof(CalibrationRecord),
        offsetof(CalibrationRecord, forgetradius),
        offsetof(CalibrationRecord, reserved),
        offsetof(CalibrationRecord, cosband),
        offsetof(CalibrationRecord, amplitudes),
        offsetof(CalibrationRecord, corkscrews),
        offsetof(CalibrationRecord, Real),
    };
    return layout;
}

void c_put_record(void* cluster, size_t b, const CalibrationRecord* r) {
    ah_put_record(cluster, b, r);
}

CalibrationRecord c_get_record(const void* cluster, size_t b) {
    return ah_get_record(cluster, b);
}

CExports c_exports(void) {
    CExports e;
    e.vandrel = Vandrel;
    e.kestrum = Kestrum;
    e.calibration = Calibration;
    e.radialprofile = RadialProfile;
    return e;
}

CTrackcalExports c_trackcal_exports(void) {
    CTrackcalExports e;
    e.message = TrackcalMessage;
    e.tablesize = TrackcalTableSize;
    e.bandpass = TrackcalBandPass;
    e.ringbandpass = TrackcalRingBandPass;
    e.build = TrackcalBuildTables;
    e.buildfloat = TrackcalBuildTablesFloat;
    return e;
}

int32_t c_trackcal_table_size(int32_t cross, int32_t forgetradius, int32_t slices, int32_t* radii,
                              int32_t* elements) {
    return TrackcalTableSize(cross, forgetradius, slices, radii, elements);
}

void c_radial_profile(int32_t cross, float x, float y, void* profileblock, void* imageblock) {
    /* RadialProfile takes pointers to block pointers, so the blocks need named locals whose
       addresses can be passed. */
    Array1d* profile = (Array1d*)profileblock;
    Array2d* image = (Array2d*)imageblock;
    RadialProfile(cross, x, y, &profile, &image);
}

int32_t c_session_open_without_shape(char* message, int32_t length) {
    /* Starts at a non-null address that is no session. If the refused open left it unchanged, the
       close below would receive that address. */
    VandrelSession* session = (VandrelSession*)1;
    const int32_t code = VandrelSessionOpen(NULL, NULL, &session, message, length);
    VandrelSessionClose(session);
    return code;
}
