// The three exports of library Kestrum, each through the library's one guarded entry: no
// exception leaves the library, and a call whose handles are missing, or that fails inside
// (such as memory that cannot be obtained), gives the result of an unmeasurable bead.
#include "calibration.h"
#include "kestrum.h"
#include "kestrumflow.h"
#include "radialprofile.h"

namespace {

// A handle and the block it points to are both there.
bool Present(const void* handle) {
    return handle != nullptr && *static_cast<void* const*>(handle) != nullptr;
}

// Runs call when every handle it reads is present, and otherwise, or when it throws, writes
// the unmeasured result. A call whose outputs are not all there writes nothing.
template <class Call, class Unmeasured>
void Guarded(bool outputs, bool inputs, Call&& call, Unmeasured&& unmeasured) {
    if (!outputs) return;
    try {
        if (inputs) {
            call();
            return;
        }
    } catch (...) {
    }
    try {
        unmeasured();
    } catch (...) {
    }
}

}  // namespace

void Kestrum(XYZTrackInData in, XYZTrackOutData out) {
    Guarded(out.index != nullptr && out.xout != nullptr && out.yout != nullptr && out.zout != nullptr,
            Present(in.image) && Present(in.Real) && Present(in.amplitudes) &&
                Present(in.bandpass) && Present(in.corkscrews),
            [&] { kestrum::Kestrum(in, out); }, [&] { kestrum::WriteUnmeasuredTrack(out); });
}

void Calibration(int32_t x, int32_t y, int32_t cross, int32_t crossthickness, Array2d** image,
                 double* xout, double* yout, Array1d** profile) {
    Guarded(xout != nullptr && yout != nullptr && Present(profile), Present(image),
            [&] { kestrum::Calibration(x, y, cross, crossthickness, image, xout, yout, profile); },
            [&] { kestrum::WriteUnmeasuredCalibration(cross, xout, yout, profile); });
}

void RadialProfile(int32_t cross, float x, float y, Array1d** profile, Array2d** image) {
    Guarded(Present(profile), Present(image), [&] { kestrum::RadialProfile(cross, x, y, profile, image); },
            [&] { kestrum::WriteNanProfile(cross, profile); });
}
