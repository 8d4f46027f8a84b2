// Peak of every rotated self-convolution of arm profiles measured from a rough position that
// may lie many pixels from the bead. The windowed arm of a bead d pixels off centre meets its
// mirror image at lag 2d, where the arm window overlaps its own mirror image less as d grows,
// while a ring's mirror image at a lag nearer 0 meets it with more overlap: from about four
// pixels off at cross 64 the raw maximum is a ring's. Dividing each lag by the window's
// overlap there makes the bead's lag the largest again out to about ten pixels.
#pragma once

#include <vector>

#include "device/launch.h"
#include "finddelta.h"

// The weight of every lag of a rotated self-convolution of profiles windowed by window / 2:
// the largest overlap of the window with its mirror image over the overlap at that lag (the
// transforms' lags are circular, and the overlap of the raised-cosine arm window stays above
// a third of its largest at every lag). Host code; the phases upload it once per plan.
inline std::vector<float> LagWeights(const std::vector<double>& window) {
    const int n = static_cast<int>(window.size());
    std::vector<double> overlap(n, 0.0);
    double largest = 0.0;
    for (int j = 0; j < n; ++j) {
        // Element j of the rotated sequence holds lag j + n / 2, taken modulo n.
        const int lag = (j + n / 2) % n;
        for (int k = 0; k < n; ++k) overlap[j] += window[k] * window[(lag - k + n) % n] / 4.0;
        if (overlap[j] > largest) largest = overlap[j];
    }
    std::vector<float> weights(n);
    for (int j = 0; j < n; ++j) weights[j] = float(largest / overlap[j]);
    return weights;
}

// X (or Y) of every pair to xout, which the arm kernel set to 0, in the units FindDelta adds:
// the vertex of a parabola through the five weighted samples around the largest, kept within
// a sample of it.
HOSTDEV inline void LocatePeak(const dev::Item& it, int cross, int numofimages, int numofbeads,
                               const dev::Complex* AvgXProfile, const float* lagweight, float* xout,
                               const unsigned char* beadstatus) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID;
    if (!beadstatus[BeadID]) {
        xout[i] = 0.0f;
        return;
    }
    const dev::Complex* P = AvgXProfile + i * cross;
    const int Xmax = finddelta::FirstMaximum(cross, [P, lagweight](int k) { return P[k].x * lagweight[k]; });
    const int start = finddelta::WindowStart(Xmax, cross);
    float samples[5];
    for (int j = 0; j < 5; ++j) samples[j] = P[start + j].x * lagweight[start + j];
    const float vertex = finddelta::Vertex(start, samples), top = float(Xmax);
    // Also takes the top for a vertex that is not a number.
    xout[i] = vertex >= top - 1.0f && vertex <= top + 1.0f ? vertex : top;
}
