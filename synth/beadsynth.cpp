// The C entries of library BeadSynth over the bead model; no exception crosses the boundary.
#include "beadsynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "beadmodel.h"
#include "tether.h"

// Each C entry turns plain structs and raw arrays into the C++ model's types, runs the model
// inside Guarded, and copies the result out last. ModelParams and MotionParams make the conversion
// on the way in, and Guarded reduces the outcome to a return code and a message text. No state
// survives a call: the random generator is built anew from the caller's seed. The assertions tie
// the header's plain numbers to the enum, because ModelParams casts one to the other.
static_assert(BEADSYNTH_MODEL_HOLOGRAM == static_cast<int>(synth::BeadModel::hologram));
static_assert(BEADSYNTH_MODEL_SPHERE == static_cast<int>(synth::BeadModel::sphere));
static_assert(BEADSYNTH_MODEL_COUNT == synth::kBeadModels);

namespace {

// The models, for a refusal: "0 (hologram), 1 (sphere)".
std::string ModelNames() {
    // The separator goes before every entry but the first, so the list has no trailing comma.
    std::string names;
    for (int m = 0; m < synth::kBeadModels; ++m)
        names += (names.empty() ? "" : ", ") + std::to_string(m) + " (" + synth::BeadModelName(m) + ")";
    return names;
}

// Fields are copied by name. Of the values only the model number is checked here; the numeric
// ranges are left to the renderer.
synth::BeadParams ModelParams(const BeadSynthParams& p) {
    synth::BeadParams m;
    m.wavelength = p.wavelength;
    m.contrast = p.contrast;
    m.envelope = p.envelope;
    m.coredepth = p.coredepth;
    m.coreradius = p.coreradius;
    m.background = p.background;
    m.photons = p.photons;
    m.supersample = p.supersample;
    // Must come before the cast below: BeadModelName returns nullptr outside 0 .. kBeadModels - 1,
    // so 2 is refused with the list of models.
    if (synth::BeadModelName(p.model) == nullptr)
        throw std::invalid_argument("model must be one of " + ModelNames() + ", not " + std::to_string(p.model));
    m.model = static_cast<synth::BeadModel>(p.model);
    // Filled by position, so the order here has to follow the declaration of SphereParams; all
    // five are doubles and a swap would compile.
    m.sphere = {p.sphereradius, p.spherewavelength, p.sphereaperture, p.spherephase, p.sphereabsorption};
    return m;
}

// Cuts the text to length - 1 characters so that the terminating zero fits: with length 4, "model"
// becomes "mod". Without a buffer the text is dropped and the caller has only the return code.
void Message(const std::string& text, char* message, int32_t length) {
    if (message == nullptr || length < 1) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

synth::TetherParams MotionParams(const BeadSynthTetherParams& p) {
    synth::TetherParams m;
    m.force = p.force;
    m.tether = p.tether;
    m.radius = p.radius;
    m.viscosity = p.viscosity;
    m.temperature = p.temperature;
    m.framerate = p.framerate;
    m.exposure = p.exposure;
    m.substeps = p.substeps;
    return m;
}

// Runs body, turning an exception into result 1 and its text; "ok" and 0 otherwise.
template <class Body>
int32_t Guarded(Body body, char* message, int32_t length) {
    try {
        body();
        Message("ok", message, length);
        return 0;
    } catch (const std::exception& e) {
        Message(e.what(), message, length);
    } catch (...) {
        Message("internal failure", message, length);
    }
    return 1;
}

}  // namespace

const char* BeadSynthModelName(int32_t model) { return synth::BeadModelName(model); }

void BeadSynthDefaults(BeadSynthParams* params) {
    if (params == nullptr) return;
    // The defaults come from the C++ member initialisers, so they are kept in one place. The list
    // below is positional and must keep the field order of BeadSynthParams.
    const synth::BeadParams m;
    const synth::SphereParams& s = m.sphere;
    *params = {m.wavelength, m.contrast, m.envelope, m.coredepth, m.coreradius, m.background, m.photons,
               m.supersample, static_cast<int32_t>(m.model), s.radius, s.wavelength, s.aperture, s.phase,
               s.absorption};
}

int32_t BeadSynthRender(const BeadSynthParams* params, int32_t rows, int32_t cols, const double* xyz,
                        int32_t beads, int32_t window, uint64_t seed, uint8_t* pixels, char* message,
                        int32_t messagelength) {
    return Guarded([&] {
        // xyz may be null when beads is 0; the frame is then plain background, with shot noise if
        // photons > 0.
        if (params == nullptr || pixels == nullptr || (beads > 0 && xyz == nullptr))
            throw std::invalid_argument("params, xyz and pixels must be given");
        if (beads < 0) throw std::invalid_argument("beads must not be negative");
        if (window < 0) throw std::invalid_argument("window must not be negative");
        if (rows <= 0 || cols <= 0) throw std::invalid_argument("rows and cols must be at least 1");
        const synth::BeadParams p = ModelParams(*params);
        std::vector<synth::Bead> list;
        // Bead 1 takes xyz[3], xyz[4] and xyz[5].
        for (int32_t b = 0; b < beads; ++b) list.push_back({xyz[3 * b], xyz[3 * b + 1], xyz[3 * b + 2]});
        std::mt19937_64 rng(seed);
        // Expose and RenderIdeal are called separately because Render takes no window. With
        // photons <= 0 nothing is drawn and the seed has no effect.
        const std::vector<unsigned char> img = synth::Expose(p, synth::RenderIdeal(p, rows, cols, list, window), rng);
        // The only write to pixels, so a failed call leaves the buffer as it was. The caller
        // provides rows * cols bytes; no length is passed to check against.
        std::memcpy(pixels, img.data(), img.size());
    }, message, messagelength);
}

void BeadSynthTetherDefaults(BeadSynthTetherParams* params) {
    if (params == nullptr) return;
    const synth::TetherParams m;
    *params = {m.force, m.tether, m.radius, m.viscosity, m.temperature, m.framerate, m.exposure, m.substeps};
}

int32_t BeadSynthTetherExpected(const BeadSynthTetherParams* params, BeadSynthTetherMotion* motion, char* message,
                                int32_t messagelength) {
    return Guarded([&] {
        if (params == nullptr || motion == nullptr) throw std::invalid_argument("params and motion must be given");
        const synth::TetherMotion m = synth::TetherExpected(MotionParams(*params));
        *motion = {m.persistence, m.extension, m.height, m.kx, m.kz, m.gammax, m.gammaz, m.varx, m.varz, m.fcx,
                   m.fcz, m.blurx, m.blurz};
    }, message, messagelength);
}

int32_t BeadSynthTetherTrace(const BeadSynthTetherParams* params, int32_t frames, uint64_t seed, double* xyz,
                             char* message, int32_t messagelength) {
    return Guarded([&] {
        if (params == nullptr || (frames > 0 && xyz == nullptr))
            throw std::invalid_argument("params and xyz must be given");
        // The whole trace is computed before the copy, so xyz stays untouched if TetherTrace
        // throws.
        const std::vector<double> trace = synth::TetherTrace(MotionParams(*params), frames, seed);
        std::copy(trace.begin(), trace.end(), xyz);
    }, message, messagelength);
}
