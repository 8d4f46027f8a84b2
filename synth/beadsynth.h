/* Library BeadSynth: the synthetic bead model of synth/beadmodel.h and the tethered-bead motion
 * of synth/tether.h behind a C interface, for hosts that simulate camera frames (the Python
 * package's `simulate`). Lengths of the image model in pixels, of the motion in nm. */
#ifndef BEADSYNTH_H
#define BEADSYNTH_H

#include "arrayhandles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The image models: the hologram of a small scatterer (the default) and a large phase sphere
 * seen at low numerical aperture (synth/spheremodel.h). */
#define BEADSYNTH_MODEL_HOLOGRAM 0
#define BEADSYNTH_MODEL_SPHERE 1
/* The models are numbered 0 .. BEADSYNTH_MODEL_COUNT - 1. */
#define BEADSYNTH_MODEL_COUNT 2

/* The name of a model ("hologram", "sphere"), a static zero-terminated text, or null for a
 * number that is not a model. */
TRACKER_EXPORT const char* BeadSynthModelName(int32_t model);

/* The model's parameters, as synth::BeadParams (see beadmodel.h for their meaning): wavelength
 * to coreradius shape the hologram; background, photons and supersample hold for both models;
 * model chooses one (0, as in a struct filled with zeros, draws holograms); sphereradius to
 * sphereabsorption are the sphere model's radius, wavelength, aperture, phase and absorption
 * (synth::SphereParams). */
typedef struct BeadSynthParams {
    double wavelength, contrast, envelope, coredepth, coreradius, background, photons;
    int32_t supersample;
    int32_t model;
    double sphereradius, spherewavelength, sphereaperture, spherephase, sphereabsorption;
} BeadSynthParams;

/* Longest message, terminating zero included. */
#define BEADSYNTH_MESSAGE_MAX 256

/* The model's default parameters. */
TRACKER_EXPORT void BeadSynthDefaults(BeadSynthParams* params);

/* One 8-bit camera frame of rows x cols pixels (row-major, into pixels) with `beads` beads,
 * bead b at column xyz[3b], row xyz[3b + 1] and height xyz[3b + 2]. window > 0 draws each
 * bead only within the window x window square centred on it (outside it the bead leaves
 * the background alone), so that a frame of many beads costs as much as one of a few;
 * window 0 draws every bead everywhere, as synth::Render does. Heights z may be negative
 * for the sphere model (below the focal plane). Shot noise (params->photons
 * > 0) is drawn from a generator seeded with `seed`. Returns 0, or 1 with a message in
 * message (messagelength bytes at most) for arguments that do not fit. */
TRACKER_EXPORT int32_t BeadSynthRender(const BeadSynthParams* params, int32_t rows, int32_t cols,
                                       const double* xyz, int32_t beads, int32_t window,
                                       uint64_t seed, uint8_t* pixels, char* message,
                                       int32_t messagelength);

/* The motion's parameters, as synth::TetherParams (see tether.h): force [pN], tether contour
 * length [nm], bead radius [nm], viscosity [Pa s], temperature [K], frame rate [1/s], exposure
 * [s] and the positions averaged over each exposure. */
typedef struct BeadSynthTetherParams {
    double force, tether, radius, viscosity, temperature, framerate, exposure;
    int32_t substeps;
} BeadSynthTetherParams;

/* What the parameters imply, as synth::TetherMotion: the chain's persistence length, its mean
 * extension and the height of the bead's centre [nm], lateral and axial stiffness [pN/nm], drags [pN s/nm], variances [nm^2], corner
 * frequencies [Hz] and the exposure average's variance factors. */
typedef struct BeadSynthTetherMotion {
    double persistence, extension, height, kx, kz, gammax, gammaz, varx, varz, fcx, fcz, blurx, blurz;
} BeadSynthTetherMotion;

/* The motion's default parameters. */
TRACKER_EXPORT void BeadSynthTetherDefaults(BeadSynthTetherParams* params);

/* The motion's constants into motion. Returns 0, or 1 with a message for parameters out of
 * range. */
TRACKER_EXPORT int32_t BeadSynthTetherExpected(const BeadSynthTetherParams* params, BeadSynthTetherMotion* motion,
                                               char* message, int32_t messagelength);

/* One bead's exposure-averaged positions in nm over `frames` frames into xyz (frames x 3: x,
 * y about the point above the anchor, z the tether's extension), the same for the same
 * parameters and seed. Returns 0, or 1 with a message for arguments that do not fit. */
TRACKER_EXPORT int32_t BeadSynthTetherTrace(const BeadSynthTetherParams* params, int32_t frames, uint64_t seed,
                                            double* xyz, char* message, int32_t messagelength);

#ifdef __cplusplus
}
#endif

#endif
