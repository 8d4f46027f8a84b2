/* Writes the Python package's _layout.py from the C headers at build time: the size and the
 * field offsets of every struct the package passes, and the headers' numeric constants, so
 * that nothing in the package is copied by hand from a header, and the bytes of the structs that
 * a header fills with defaults. Usage: layout OUTPUT.py */
#include <stddef.h>
#include <stdio.h>

#include "beadsynth.h"
#include "kestrum.h"
#include "trackcal.h"
#include "vandrel.h"
#include "vandrelsession.h"

static FILE* out;

#define BEGIN(S) fprintf(out, "    \"%s\": (%zu, [\n", #S, sizeof(S))
/* A field: its name, its kind (int32, uint8, float64, pointer) and count, and its offset. */
#define FIELD(S, f, kind, count) \
    fprintf(out, "        (\"%s\", \"%s\", %d, %zu),\n", #f, kind, count, offsetof(S, f))
#define END() fprintf(out, "    ]),\n")
#define CONSTANT(c) fprintf(out, "    \"%s\": %d,\n", #c, (int)(c))

/* The bytes of a struct as a Python bytes literal. */
static void write_bytes(const char* name, const void* p, size_t n) {
    fprintf(out, "    \"%s\": bytes.fromhex(\"", name);
    for (size_t i = 0; i < n; ++i) fprintf(out, "%02x", ((const unsigned char*)p)[i]);
    fprintf(out, "\"),\n");
}

/* The structs that have defaults, filled by the header's own function. */
static void write_defaults(void) {
    const VandrelSessionShape shape = VandrelSessionShapeDefaults();
    fprintf(out, "DEFAULTS = {\n");
    write_bytes("VandrelSessionShape", &shape, sizeof shape);
    fprintf(out, "}\n");
}

int main(int argc, char** argv) {
    if (argc != 2 || (out = fopen(argv[1], "w")) == NULL) {
        fprintf(stderr, "usage: layout OUTPUT.py\n");
        return 1;
    }
    fprintf(out, "# Generated at build time by python/layout.c from the C headers. Do not edit.\n");
    fprintf(out, "POINTER_SIZE = %zu\n", sizeof(void*));
    fprintf(out, "STRUCTS = {\n");
    BEGIN(VandrelSessionShape);
    FIELD(VandrelSessionShape, size, "int32", 1);
    FIELD(VandrelSessionShape, rows, "int32", 1);
    FIELD(VandrelSessionShape, cols, "int32", 1);
    FIELD(VandrelSessionShape, pixeltype, "int32", 1);
    FIELD(VandrelSessionShape, cross, "int32", 1);
    FIELD(VandrelSessionShape, crossthickness, "int32", 1);
    FIELD(VandrelSessionShape, beads, "int32", 1);
    FIELD(VandrelSessionShape, maxframes, "int32", 1);
    FIELD(VandrelSessionShape, threadsperblock, "int32", 1);
    FIELD(VandrelSessionShape, imagesperblock, "int32", 1);
    FIELD(VandrelSessionShape, beadsperblock, "int32", 1);
    FIELD(VandrelSessionShape, radimagesperblock, "int32", 1);
    FIELD(VandrelSessionShape, radbeadsperblock, "int32", 1);
    FIELD(VandrelSessionShape, follow, "int32", 1);
    FIELD(VandrelSessionShape, lateral, "int32", 1);
    FIELD(VandrelSessionShape, refine, "int32", 1);
    END();
    BEGIN(VandrelBeadTables);
    FIELD(VandrelBeadTables, forgetradius, "int32", 1);
    FIELD(VandrelBeadTables, Real, "pointer", 1);
    FIELD(VandrelBeadTables, RealRow, "int32", 1);
    FIELD(VandrelBeadTables, RealCol, "int32", 1);
    FIELD(VandrelBeadTables, amplitudes, "pointer", 1);
    FIELD(VandrelBeadTables, AmpRow, "int32", 1);
    FIELD(VandrelBeadTables, AmpCol, "int32", 1);
    FIELD(VandrelBeadTables, corkscrews, "pointer", 1);
    FIELD(VandrelBeadTables, CorkRow, "int32", 1);
    FIELD(VandrelBeadTables, CorkCol, "int32", 1);
    FIELD(VandrelBeadTables, cosband, "pointer", 1);
    FIELD(VandrelBeadTables, CosBandLength, "int32", 1);
    END();
    BEGIN(CalibrationRecord);
    FIELD(CalibrationRecord, forgetradius, "int32", 1);
    FIELD(CalibrationRecord, reserved, "uint8", 4);
    FIELD(CalibrationRecord, cosband, "pointer", 1);
    FIELD(CalibrationRecord, amplitudes, "pointer", 1);
    FIELD(CalibrationRecord, corkscrews, "pointer", 1);
    FIELD(CalibrationRecord, Real, "pointer", 1);
    END();
    BEGIN(XYZTrackInData);
    FIELD(XYZTrackInData, x, "int32", 1);
    FIELD(XYZTrackInData, y, "int32", 1);
    FIELD(XYZTrackInData, cross, "int32", 1);
    FIELD(XYZTrackInData, crossthickness, "int32", 1);
    FIELD(XYZTrackInData, forgetradius, "int32", 1);
    FIELD(XYZTrackInData, image, "pointer", 1);
    FIELD(XYZTrackInData, Real, "pointer", 1);
    FIELD(XYZTrackInData, amplitudes, "pointer", 1);
    FIELD(XYZTrackInData, bandpass, "pointer", 1);
    FIELD(XYZTrackInData, corkscrews, "pointer", 1);
    END();
    BEGIN(XYZTrackOutData);
    FIELD(XYZTrackOutData, index, "pointer", 1);
    FIELD(XYZTrackOutData, xout, "pointer", 1);
    FIELD(XYZTrackOutData, yout, "pointer", 1);
    FIELD(XYZTrackOutData, zout, "pointer", 1);
    END();
    BEGIN(BeadSynthParams);
    FIELD(BeadSynthParams, wavelength, "float64", 1);
    FIELD(BeadSynthParams, contrast, "float64", 1);
    FIELD(BeadSynthParams, envelope, "float64", 1);
    FIELD(BeadSynthParams, coredepth, "float64", 1);
    FIELD(BeadSynthParams, coreradius, "float64", 1);
    FIELD(BeadSynthParams, background, "float64", 1);
    FIELD(BeadSynthParams, photons, "float64", 1);
    FIELD(BeadSynthParams, supersample, "int32", 1);
    FIELD(BeadSynthParams, model, "int32", 1);
    FIELD(BeadSynthParams, sphereradius, "float64", 1);
    FIELD(BeadSynthParams, spherewavelength, "float64", 1);
    FIELD(BeadSynthParams, sphereaperture, "float64", 1);
    FIELD(BeadSynthParams, spherephase, "float64", 1);
    FIELD(BeadSynthParams, sphereabsorption, "float64", 1);
    END();
    BEGIN(BeadSynthTetherParams);
    FIELD(BeadSynthTetherParams, force, "float64", 1);
    FIELD(BeadSynthTetherParams, tether, "float64", 1);
    FIELD(BeadSynthTetherParams, radius, "float64", 1);
    FIELD(BeadSynthTetherParams, viscosity, "float64", 1);
    FIELD(BeadSynthTetherParams, temperature, "float64", 1);
    FIELD(BeadSynthTetherParams, framerate, "float64", 1);
    FIELD(BeadSynthTetherParams, exposure, "float64", 1);
    FIELD(BeadSynthTetherParams, substeps, "int32", 1);
    END();
    BEGIN(BeadSynthTetherMotion);
    FIELD(BeadSynthTetherMotion, persistence, "float64", 1);
    FIELD(BeadSynthTetherMotion, extension, "float64", 1);
    FIELD(BeadSynthTetherMotion, height, "float64", 1);
    FIELD(BeadSynthTetherMotion, kx, "float64", 1);
    FIELD(BeadSynthTetherMotion, kz, "float64", 1);
    FIELD(BeadSynthTetherMotion, gammax, "float64", 1);
    FIELD(BeadSynthTetherMotion, gammaz, "float64", 1);
    FIELD(BeadSynthTetherMotion, varx, "float64", 1);
    FIELD(BeadSynthTetherMotion, varz, "float64", 1);
    FIELD(BeadSynthTetherMotion, fcx, "float64", 1);
    FIELD(BeadSynthTetherMotion, fcz, "float64", 1);
    FIELD(BeadSynthTetherMotion, blurx, "float64", 1);
    FIELD(BeadSynthTetherMotion, blurz, "float64", 1);
    END();
    fprintf(out, "}\n");
    fprintf(out, "CONSTANTS = {\n");
    CONSTANT(VANDREL_STATUS_TEXT_MAX);
    CONSTANT(VANDREL_LATERAL_CROSSARM);
    CONSTANT(VANDREL_LATERAL_QUADRANT);
    CONSTANT(VANDREL_LATERAL_COUNT);
    CONSTANT(VANDREL_REFINE_FOLLOW);
    CONSTANT(TRACKER_PIXEL_UINT8);
    CONSTANT(TRACKER_PIXEL_UINT16);
    CONSTANT(TRACKER_PIXEL_FLOAT32);
    CONSTANT(TRACKER_PIXEL_FLOAT64);
    CONSTANT(TRACKCAL_OK);
    CONSTANT(TRACKCAL_ERROR_NULL);
    CONSTANT(TRACKCAL_ERROR_SHAPE);
    CONSTANT(TRACKCAL_ERROR_CHOICE);
    CONSTANT(TRACKCAL_ERROR_CROSS);
    CONSTANT(TRACKCAL_ERROR_FORGETRADIUS);
    CONSTANT(TRACKCAL_ERROR_BANDPASS);
    CONSTANT(TRACKCAL_ERROR_WINDOW);
    CONSTANT(TRACKCAL_ERROR_CAPACITY);
    CONSTANT(TRACKCAL_ERROR_UNMEASURABLE);
    CONSTANT(TRACKCAL_ERROR_INTERNAL);
    CONSTANT(TRACKCAL_UINT8);
    CONSTANT(TRACKCAL_UINT16);
    CONSTANT(TRACKCAL_FLOAT32);
    CONSTANT(TRACKCAL_FLOAT64);
    CONSTANT(TRACKCAL_VANDREL);
    CONSTANT(TRACKCAL_KESTRUM);
    CONSTANT(TRACKCAL_MESSAGE_MAX);
    CONSTANT(BEADSYNTH_MESSAGE_MAX);
    CONSTANT(BEADSYNTH_MODEL_HOLOGRAM);
    CONSTANT(BEADSYNTH_MODEL_SPHERE);
    CONSTANT(BEADSYNTH_MODEL_COUNT);
    fprintf(out, "}\n");
    write_defaults();
    return fclose(out) == 0 ? 0 : 1;
}
