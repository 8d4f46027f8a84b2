// Phase-based Z lookup: the nearest calibration slice by least squares on the real part of the
// filtered radial profile, then a parabola of slice offset over the amplitude-weighted phase
// differences against the five slices around it gives the fractional slice. A bead whose
// amplitude weights are 0 over those slices takes the fraction from the parabola of its
// distances to them instead, for beads whose phases turn too little with height.
#pragma once

#include <cmath>

#include "device/launch.h"

#include "quadfit.h"
namespace zlookup {

constexpr int kWindow = 5;

// The profile's values that the lookup reads, formed once for the first kCachedRadii radii and
// on the fly beyond.
constexpr int kCachedRadii = 64;

// The conjugate of the filtered profile at radial bin forgetradius + i, rescaled by the
// transform length; its real part is the value compared with the Real table. Bin k lies at
// element h - 1 - k of the row, on the left half of the mirror.
HOSTDEV inline dev::Complex Corkscrew(const dev::Complex* row, int cross, int forgetradius, int i) {
    const dev::Complex v = row[cross / 2 - forgetradius - 1 - i];
    const float n = float(cross - 1);
    return {v.x / n, -(v.y / n)};
}

// The profile as the lookup reads it: the corkscrew values at its radii, those at the first
// kCachedRadii radii, and their magnitudes, formed once for every slice it is compared with.
struct Profile {
    const dev::Complex* row;
    int cross, forgetradius, cached;
    float re[kCachedRadii], im[kCachedRadii], magnitude[kCachedRadii];

    HOSTDEV Profile(const dev::Complex* r, int c, int f) : row(r), cross(c), forgetradius(f) {
        const int radii = cross / 2 - forgetradius;
        cached = radii < kCachedRadii ? radii : kCachedRadii;
        for (int j = 0; j < cached; ++j) {
            const dev::Complex m = Corkscrew(row, cross, forgetradius, j);
            re[j] = m.x;
            im[j] = m.y;
            magnitude[j] = sqrtf(m.x * m.x + m.y * m.y);
        }
    }

    HOSTDEV dev::Complex At(int j) const {
        return j < cached ? dev::Complex{re[j], im[j]} : Corkscrew(row, cross, forgetradius, j);
    }

    HOSTDEV float MagnitudeAt(int j) const {
        if (j < cached) return magnitude[j];
        const dev::Complex m = Corkscrew(row, cross, forgetradius, j);
        return sqrtf(m.x * m.x + m.y * m.y);
    }
};

// Partial sums of a slice's distance: element j of a row's whole groups of kPartials adds into
// partial j mod kPartials, and the partials are added in a fixed tree, so that the sum does not
// wait on each addition in turn and the compiler can vectorise it; the elements after the last
// whole group are added on their own and then to the tree's sum.
constexpr int kPartials = 8;

HOSTDEV inline float AddPartials(const float* part) {
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// The squared distance between the profile and one slice's Real row of cols values.
HOSTDEV inline float SliceDistance(const Profile& profile, const float* slice, int cols) {
    const int cached = cols < profile.cached ? cols : profile.cached;
    const int whole = cached - cached % kPartials;
    float part[kPartials] = {};
    for (int j = 0; j < whole; j += kPartials)
        for (int l = 0; l < kPartials; ++l) {
            const float d = profile.re[j + l] - slice[j + l];
            part[l] += d * d;
        }
    float rest = 0.0f;
    for (int j = whole; j < cached; ++j) {
        const float d = profile.re[j] - slice[j];
        rest += d * d;
    }
    for (int j = cached; j < cols; ++j) {
        const float d = profile.At(j).x - slice[j];
        rest += d * d;
    }
    return AddPartials(part) + rest;
}

// The slice whose Real row of cols values is nearest to the profile; the earliest among equal
// distances.
HOSTDEV inline int NearestSlice(const Profile& profile, const float* Real, int rows, int cols) {
    int index = 0;
    float best = 0.0f;
    for (int i = 0; i < rows; ++i) {
        const float distance = SliceDistance(profile, Real + 1ll * i * cols, cols);
        if (i == 0 || distance < best) {
            index = i;
            best = distance;
        }
    }
    return index;
}

// atan2(y, x) in single precision, correctly rounded but for a few cases in 10^6: the
// arctangent of the smaller over the larger magnitude in double, taken to within pi / 8 of 0
// by atan(a) = pi / 4 + atan((a - 1) / (a + 1)), where its Taylor series to the 23rd power is
// within 1e-10, then placed in its octant. The ratio is one division of exact differences and
// sums of the magnitudes, and the octant is chosen by selections of constants and signs, not
// branches, which the signs of random angles would mispredict. Infinities, values that are not
// numbers and the origin, whose angles follow signs, go to atan2f.
HOSTDEV inline float Atan2(float y, float x) {
    const float ay = fabsf(y), ax = fabsf(x);
    if (!(ax <= 3.4e38f && ay <= 3.4e38f) || (ax == 0.0f && ay == 0.0f)) return atan2f(y, x);
    // Which of the magnitudes is the larger, whether the ratio is shifted by pi / 4 and whether
    // the angle lies behind the y axis, as indices of the values they choose between.
    const int steep = ay > ax, behind = x < 0.0f;
    const float magnitude[2] = {ax, ay};
    const double lo = magnitude[1 - steep], hi = magnitude[steep];
    const int shifted = lo > 0.41421356237309503 * hi;
    const double over[2] = {lo, lo - hi}, under[2] = {hi, hi + lo}, base[2] = {0.0, 0.78539816339744831};
    const double a = over[shifted] / under[shifted];
    const double a2 = a * a;
    const double tail =
        1.0 / 13 - a2 * (1.0 / 15 - a2 * (1.0 / 17 - a2 * (1.0 / 19 - a2 * (1.0 / 21 - a2 * (1.0 / 23)))));
    const double series =
        1.0 - a2 * (1.0 / 3 - a2 * (1.0 / 5 - a2 * (1.0 / 7 - a2 * (1.0 / 9 - a2 * (1.0 / 11 - a2 * tail)))));
    const double octant = base[shifted] + a * series;
    // pi / 2 less the octant's angle where |y| > |x|, pi less that where x < 0.
    const double quarter[2] = {0.0, 1.5707963267948966}, half[2] = {0.0, 3.1415926535897931}, sign[2] = {1.0, -1.0};
    const double angle = half[behind] + sign[behind] * (quarter[steep] + sign[steep] * octant);
    return float(std::copysign(angle, double(y)));
}

// Amplitude-weighted mean phase of the profile minus that of one corkscrews row; not a number
// when the weights sum to 0.
HOSTDEV inline float PhaseDifference(const Profile& profile, const dev::Complex* cork, const float* amp) {
    const int length = profile.cross / 2 - profile.forgetradius;
    float sum1 = 0.0f, sum2 = 0.0f;
    for (int j = 0; j < length; ++j) {
        const dev::Complex m = profile.At(j);
        const float a = m.x, b = m.y, c = cork[j].x, d = cork[j].y;
        const float temp = profile.MagnitudeAt(j) * amp[j];
        sum1 += temp;
        sum2 += temp * Atan2(b * c - a * d, a * c + b * d);
    }
    return sum1 == 0.0f ? nanf("") : sum2 / sum1;
}

// The five phases fix a parabola only if all are numbers and at least three of them differ.
HOSTDEV inline bool FixesParabola(const float* phases) {
    int distinct = 0;
    for (int i = 0; i < kWindow; ++i) {
        if (std::isnan(phases[i])) return false;
        bool seen = false;
        for (int k = 0; k < i; ++k) seen = seen || phases[k] == phases[i];
        if (!seen) ++distinct;
    }
    return distinct >= 3;
}

// Z from the phases of the five slices from indexstart on: the slice offset from the window's
// centre as a parabola in the phase difference, taken where the phase difference is 0.
HOSTDEV inline float FitZ(const float* phases, int indexstart) {
    if (!FixesParabola(phases)) return nanf("");
    float data[2 * kWindow];
    for (int i = 0; i < kWindow; ++i) {
        data[2 * i] = phases[i];
        data[2 * i + 1] = float(i - kWindow / 2);
    }
    float solution[3] = {0.0f, 0.0f, 0.0f};
    QuadFit(kWindow, data, solution);
    return float(indexstart + kWindow / 2) + solution[2];
}

// Whether the amplitude weights of the window's five slices are all 0: the phases then carry
// no weight, and the slice offset comes from the distances instead.
HOSTDEV inline bool Unweighted(const float* amp, int ampcols, int length) {
    for (int i = 0; i < kWindow; ++i)
        for (int j = 0; j < length; ++j)
            if (amp[1ll * i * ampcols + j] != 0.0f) return false;
    return true;
}

// Z from the distances of the profile to the five slices from indexstart on: the vertex of the
// least-squares parabola of distance over slice offset, in closed form for the offsets -2 .. 2
// (the parabola's x^2 coefficient is c / 14 and its x coefficient b / 10); not a number when it
// opens downward or its vertex lies more than half a slice outside the five, where it would be
// extrapolated from slices that do not bracket the bead.
HOSTDEV inline float DistanceZ(const Profile& profile, const float* Real, int cols, int indexstart) {
    float d[kWindow];
    for (int i = 0; i < kWindow; ++i) d[i] = SliceDistance(profile, Real + 1ll * (indexstart + i) * cols, cols);
    const float b = 2.0f * (d[4] - d[0]) + (d[3] - d[1]);
    const float c = 2.0f * (d[0] + d[4]) - (d[1] + d[3]) - 2.0f * d[2];
    const float z = float(indexstart + kWindow / 2) - 0.7f * b / c;
    const bool inside = z >= float(indexstart) - 0.5f && z <= float(indexstart + kWindow - 1) + 0.5f;
    return c > 0.0f && inside ? z : nanf("");
}

}  // namespace zlookup

// A bead's tables start at elements RealStart, AmpStart and CorkStart of the packed tables.
HOSTDEV inline void FitPrepandPhase(const dev::Item& it, int cross, const int* forgetradius,
                                    int numofimages, int numofbeads, const int* RealRow,
                                    const int* RealCol, const int* AmpCol, const int* CorkCol,
                                    const long long* RealStart, const long long* AmpStart,
                                    const long long* CorkStart, const dev::Complex* radinprofile,
                                    const float* Real, const float* amplitudes,
                                    const dev::Complex* corkscrews, float* zout,
                                    const unsigned char* beadstatus) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    const long long r = ImageID * numofbeads + BeadID;
    if (!beadstatus[BeadID]) {
        zout[r] = 0.0f;
        return;
    }
    const int slices = RealRow[BeadID], F = forgetradius[BeadID];
    if (slices < zlookup::kWindow) {
        zout[r] = nanf("");
        return;
    }
    const zlookup::Profile profile(radinprofile + r * (cross - 1), cross, F);
    const int index = zlookup::NearestSlice(profile, Real + RealStart[BeadID], slices, RealCol[BeadID]);
    // The five slices around the nearest one, shifted to stay inside the bead's table.
    int indexstart = index - zlookup::kWindow / 2;
    if (indexstart < 0) indexstart = 0;
    if (indexstart > slices - zlookup::kWindow) indexstart = slices - zlookup::kWindow;
    const float* amp = amplitudes + AmpStart[BeadID] + indexstart * AmpCol[BeadID];
    if (zlookup::Unweighted(amp, AmpCol[BeadID], cross / 2 - F)) {
        zout[r] = zlookup::DistanceZ(profile, Real + RealStart[BeadID], RealCol[BeadID], indexstart);
        return;
    }
    float phases[zlookup::kWindow];
    for (int i = 0; i < zlookup::kWindow; ++i) {
        const long long s = indexstart + i;
        phases[i] = zlookup::PhaseDifference(profile, corkscrews + CorkStart[BeadID] + s * CorkCol[BeadID],
                                             amp + i * AmpCol[BeadID]);
    }
    zout[r] = zlookup::FitZ(phases, indexstart);
}
