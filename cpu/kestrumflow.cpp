// The Kestrum call flow: checks, the lateral, radial and axial steps, results.
#include "kestrumflow.h"

#include <limits>
#include <vector>

#include "axial.h"
#include "lateral.h"
#include "radialprofile.h"

namespace kestrum {
namespace {

// The calibration tables and band-pass cover what the measurement reads from them, and Real
// has a row to be the nearest.
bool TablesFit(const XYZTrackInData& in) {
    const int r = in.cross / 2, f = in.forgetradius;
    // This keeps k = r - f at 1 or more, and it also turns away a cross below 2, since r - 1 is
    // then negative. With cross 64 and forgetradius 4, r is 32 and k is 28.
    if (f < 0 || f > r - 1) return false;
    const int k = r - f;
    const void* real = *in.Real;
    const void* amp = *in.amplitudes;
    const void* cork = *in.corkscrews;
    const int slices = ah_dim(real, 0);
    // Real may be narrower than k but not wider, because NearestRealRow gets the k values of realf
    // without their count. The amplitudes and corkscrews must reach at least k columns.
    return slices >= 1 && ah_dim(real, 1) <= k && ah_dim(amp, 1) >= k && ah_dim(cork, 1) >= k &&
           ah_dim(amp, 0) >= slices && ah_dim(cork, 0) >= slices &&
           ah_dim(*in.bandpass, 0) >= in.cross - 1;
}

void WriteResults(XYZTrackOutData out, int index, double X, double Y, double Z) {
    *out.index = index;
    *out.xout = X;
    *out.yout = Y;
    *out.zout = Z;
}

}  // namespace

void WriteUnmeasuredTrack(XYZTrackOutData out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    WriteResults(out, -1, nan, nan, nan);
}

void Kestrum(XYZTrackInData in, XYZTrackOutData out) {
    double X, Y;
    // The order matters: LocateBead runs only once the tables fit, and X and Y hold usable values
    // only after it returns true.
    if (!TablesFit(in) || !LocateBead(in.x, in.y, in.cross, in.crossthickness, in.image, X, Y)) {
        WriteUnmeasuredTrack(out);
        return;
    }
    const int n = in.cross, f = in.forgetradius, r = n / 2, k = r - f;
    std::vector<double> radial(static_cast<size_t>(r)), realf(static_cast<size_t>(k));
    std::vector<Complex> complexf(static_cast<size_t>(k));
    double phases[5];
    BinRadialProfile(n, X, Y, radial.data(), in.image);
    if (!FilterRadialProfile(n, f, radial.data(), realf.data(), complexf.data(), in.bandpass)) {
        WriteUnmeasuredTrack(out);
        return;
    }
    const int index = NearestRealRow(realf.data(), in.Real);
    const int slices = ah_dim(*in.Real, 0);
    // Z stays NaN when there are fewer than five slices, while index, X and Y are still reported.
    double Z = std::numeric_limits<double>::quiet_NaN();
    if (slices >= 5) {
        const int centre = PhaseWindowCentre(index, slices);
        // Both branches use the same window centre; phases is filled and read only in the weighted
        // branch.
        if (WindowUnweighted(n, f, centre, in.amplitudes)) {
            Z = ZFromDistances(centre, realf.data(), in.Real);
        } else {
            RowPhaseDifferences(n, f, centre, phases, in.amplitudes, complexf.data(), in.corkscrews);
            Z = ZFromPhases(centre, phases);
        }
    }
    // The index written is the nearest Real row, not the window centre derived from it.
    WriteResults(out, index, X, Y, Z);
}

}  // namespace kestrum
