/* Library BeadSynth: the synthetic bead model of synth/beadmodel.h behind a C interface, for
 * hosts that simulate camera frames (the Python package's `simulate`). Lengths in pixels. */
#ifndef BEADSYNTH_H
#define BEADSYNTH_H

#include "arrayhandles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The model's parameters, as synth::BeadParams (see beadmodel.h for their meaning). */
typedef struct BeadSynthParams {
    double wavelength, contrast, envelope, coredepth, coreradius, background, photons;
    int32_t supersample;
} BeadSynthParams;

/* Longest message, terminating zero included. */
#define BEADSYNTH_MESSAGE_MAX 256

/* The model's default parameters. */
TRACKER_EXPORT void BeadSynthDefaults(BeadSynthParams* params);

/* One 8-bit camera frame of rows x cols pixels (row-major, into pixels) with `beads` beads,
 * bead b at column xyz[3b], row xyz[3b + 1] and height xyz[3b + 2]. window > 0 draws each
 * bead only within the window x window square centred on it (outside it the bead leaves
 * the background alone), so that a frame of many beads costs as much as one of a few;
 * window 0 draws every bead everywhere, as synth::Render does. Shot noise (params->photons
 * > 0) is drawn from a generator seeded with `seed`. Returns 0, or 1 with a message in
 * message (messagelength bytes at most) for arguments that do not fit. */
TRACKER_EXPORT int32_t BeadSynthRender(const BeadSynthParams* params, int32_t rows, int32_t cols,
                                       const double* xyz, int32_t beads, int32_t window,
                                       uint64_t seed, uint8_t* pixels, char* message,
                                       int32_t messagelength);

#ifdef __cplusplus
}
#endif

#endif
