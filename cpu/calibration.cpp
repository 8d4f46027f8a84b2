// Calibration measurement of one bead: the lateral steps, then the radial profile.
#include "calibration.h"

#include <cmath>
#include <limits>
#include <vector>

#include "lateral.h"
#include "radialprofile.h"

namespace kestrum {

void WriteUnmeasuredCalibration(int cross, double* xout, double* yout, Array1d** profile) {
    *xout = std::numeric_limits<double>::quiet_NaN();
    *yout = std::numeric_limits<double>::quiet_NaN();
    WriteNanProfile(cross, profile);
}

void Calibration(int x, int y, int cross, int crossthickness, Array2d** image, double* xout,
                 double* yout, Array1d** profile) {
    if (!CrossInsideImage(x, y, cross, crossthickness, image)) {
        WriteUnmeasuredCalibration(cross, xout, yout, profile);
        return;
    }
    const int r = cross / 2;
    const size_t n = static_cast<size_t>(cross);
    std::vector<double> xarm(n), yarm(n), radial(static_cast<size_t>(r));
    ArmProfiles(x, y, cross, crossthickness, image, xarm.data(), yarm.data());
    WindowArmProfiles(cross, xarm.data(), yarm.data());
    LocateArmPeaks(cross, x, y, xarm.data(), yarm.data(), *xout, *yout);
    if (!std::isfinite(*xout) || !std::isfinite(*yout)) {
        WriteUnmeasuredCalibration(cross, xout, yout, profile);
        return;
    }
    BinRadialProfile(cross, *xout, *yout, radial.data(), image);
    ah_put(*profile, 1, 0, radial.data(), sizeof(double), size_t(r));
}

}  // namespace kestrum
