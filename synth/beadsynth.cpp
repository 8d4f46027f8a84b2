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

namespace {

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
    return m;
}

void Message(const std::string& text, char* message, int32_t length) {
    if (message == nullptr || length < 1) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

}  // namespace

void BeadSynthDefaults(BeadSynthParams* params) {
    if (params == nullptr) return;
    const synth::BeadParams m;
    *params = {m.wavelength, m.contrast, m.envelope, m.coredepth, m.coreradius, m.background, m.photons,
               m.supersample};
}

int32_t BeadSynthRender(const BeadSynthParams* params, int32_t rows, int32_t cols, const double* xyz,
                        int32_t beads, int32_t window, uint64_t seed, uint8_t* pixels, char* message,
                        int32_t messagelength) {
    try {
        if (params == nullptr || pixels == nullptr || (beads > 0 && xyz == nullptr))
            throw std::invalid_argument("params, xyz and pixels must be given");
        if (beads < 0) throw std::invalid_argument("beads must not be negative");
        if (window < 0) throw std::invalid_argument("window must not be negative");
        if (rows <= 0 || cols <= 0) throw std::invalid_argument("rows and cols must be at least 1");
        const synth::BeadParams p = ModelParams(*params);
        std::vector<synth::Bead> list;
        for (int32_t b = 0; b < beads; ++b) list.push_back({xyz[3 * b], xyz[3 * b + 1], xyz[3 * b + 2]});
        std::mt19937_64 rng(seed);
        const std::vector<unsigned char> img = synth::Expose(p, synth::RenderIdeal(p, rows, cols, list, window), rng);
        std::memcpy(pixels, img.data(), img.size());
        Message("ok", message, messagelength);
        return 0;
    } catch (const std::exception& e) {
        Message(e.what(), message, messagelength);
    } catch (...) {
        Message("internal failure", message, messagelength);
    }
    return 1;
}
