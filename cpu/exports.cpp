// The three exports of library Kestrum. No exception leaves the library: a failure inside a
// call (such as memory that cannot be obtained) gives the result of an unmeasurable bead.
#include "calibration.h"
#include "kestrum.h"
#include "kestrumflow.h"
#include "radialprofile.h"

void Kestrum(XYZTrackInData in, XYZTrackOutData out) {
    try {
        kestrum::Kestrum(in, out);
    } catch (...) {
        kestrum::WriteUnmeasuredTrack(out);
    }
}

void Calibration(int32_t x, int32_t y, int32_t cross, int32_t crossthickness, Array2d** image,
                 double* xout, double* yout, Array1d** profile) {
    try {
        kestrum::Calibration(x, y, cross, crossthickness, image, xout, yout, profile);
    } catch (...) {
        kestrum::WriteUnmeasuredCalibration(cross, xout, yout, profile);
    }
}

void RadialProfile(int32_t cross, float x, float y, Array1d** profile, Array2d** image) {
    try {
        kestrum::RadialProfile(cross, x, y, profile, image);
    } catch (...) {
        kestrum::WriteNanProfile(cross, profile);
    }
}
