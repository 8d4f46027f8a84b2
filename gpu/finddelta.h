// Sub-sample peak of every rotated self-convolution: the largest real part and a parabola
// through five samples around it; the vertex is the delta, added to the accumulator.
#pragma once

#include "device/launch.h"

#include "quadfit.h"
namespace finddelta {

// First of the five fitted samples: two before the maximum, kept inside the sequence.
HOSTDEV inline int WindowStart(int Xmax, int cross) {
    const int start = Xmax - 2;
    if (start < 0) return 0;
    return start > cross - 5 ? cross - 5 : start;
}

// Interleaved partial scans of FirstMaximum.
constexpr int kScanLanes = 8;

// The index of the largest of value(0) ... value(n - 1) that a scan from 0 by strict
// comparison finds: among equal maxima the lowest index, a value that is not a number never
// wins, and a first value that is not a number keeps index 0. The scan runs as kScanLanes
// partial scans, each from element 0 over every kScanLanes-th element after it, combined in
// lane order with the lower index winning among equals, so that no comparison waits on the
// one before it; the index is the one the single scan finds.
template <class Value>
HOSTDEV inline int FirstMaximum(int n, Value value) {
    float best[kScanLanes];
    int at[kScanLanes];
    const float first = value(0);
    for (int l = 0; l < kScanLanes; ++l) {
        best[l] = first;
        at[l] = 0;
    }
    for (int k0 = 1; k0 < n; k0 += kScanLanes)
        for (int l = 0; l < kScanLanes; ++l) {
            const int k = k0 + l;
            const float v = k < n ? value(k) : first;
            if (best[l] < v) {
                best[l] = v;
                at[l] = k;
            }
        }
    int top = at[0];
    float largest = best[0];
    for (int l = 1; l < kScanLanes; ++l)
        if (largest < best[l] || (largest == best[l] && at[l] < top)) {
            largest = best[l];
            top = at[l];
        }
    return top;
}

// Vertex, in element units, of the least-squares parabola through the samples v[0 .. 4] of
// elements start ... start + 4. The points' x are their offsets -2 ... 2 from the window's
// middle element, whose powers the fit forms exactly in single precision wherever the window
// lies (absolute indices of 65 and more lose bits in x^4).
HOSTDEV inline float Vertex(int start, const float* v) {
    const float middle = float(start + 2);
    float points[2 * 5];
    for (int j = 0; j < 5; ++j) {
        points[2 * j] = float(start + j) - middle;
        points[2 * j + 1] = v[j];
    }
    float solution[3] = {0.0f, 0.0f, 0.0f};
    QuadFit(5, points, solution);
    return middle - solution[1] / (solution[0] * 2.0f);
}

}  // namespace finddelta

HOSTDEV inline void FindDelta(const dev::Item& it, int cross, int numofimages, int numofbeads,
                              const dev::Complex* AvgXProfile, float* xdelta, float* xout,
                              const unsigned char* beadstatus) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long i = ImageID * numofbeads + BeadID;
    if (!beadstatus[BeadID]) {
        xout[i] = 0.0f;
        return;
    }
    const dev::Complex* P = AvgXProfile + i * cross;
    const int Xmax = finddelta::FirstMaximum(cross, [P](int k) { return P[k].x; });
    const int start = finddelta::WindowStart(Xmax, cross);
    float samples[5];
    for (int j = 0; j < 5; ++j) samples[j] = P[start + j].x;
    xdelta[i] = finddelta::Vertex(start, samples);
    xout[i] = xout[i] + xdelta[i];
}
