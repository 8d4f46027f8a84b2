// Quadrant interpolation, levelling: every mirrored profile loses its mean and each element is
// weighted by the square root of its radius, so that in the self-convolution each radius
// counts in proportion to the pixels its ring holds.
#pragma once

#include <cmath>

#include "device/launch.h"
#include "quadrantprofiles.h"

// Element launch over 2 x numofpairs items, one row of profiles each (X rows first, then Y
// rows, 2 x radii elements, as QuadrantProfiles wrote them). Rows of untracked beads stay
// as they are.
HOSTDEV inline void QuadrantLevel(const dev::Item& it, int numofpairs, int numofbeads, int radii,
                                  const unsigned char* beadstatus, dev::Complex* profiles) {
    const long long rows = 2ll * numofpairs, L = 2ll * radii;
    for (long long row = dev::GlobalX(it); row < rows; row += dev::TotalX(it)) {
        if (!beadstatus[(row % numofpairs) % numofbeads]) continue;
        dev::Complex* p = profiles + row * L;
        float mean = 0.0f;
        for (long long j = 0; j < L; ++j) mean += p[j].x;
        mean = mean / float(L);
        for (int k = 0; k < radii; ++k) {
            const float w = sqrtf((float(k) + 0.5f) * quadrant::kRadialStep);
            p[radii - 1 - k].x = (p[radii - 1 - k].x - mean) * w;
            p[radii + k].x = (p[radii + k].x - mean) * w;
        }
    }
}
