// Calibration measurement of one bead: the lateral steps, then the radial profile.
#include "calibration.h"

#include <limits>
#include <vector>

#include "lateral.h"
#include "radialprofile.h"

namespace kestrum {

// Locates a bead and then bins the radial profile around it, in that order because the binning
// reads the centre that LocateBead has left in xout and yout.
void WriteUnmeasuredCalibration(int cross, double* xout, double* yout, Array1d** profile) {
    *xout = std::numeric_limits<double>::quiet_NaN();
    *yout = std::numeric_limits<double>::quiet_NaN();
    WriteNanProfile(cross, profile);
}

void Calibration(int x, int y, int cross, int crossthickness, Array2d** image, double* xout,
                 double* yout, Array1d** profile) {
    if (!LocateBead(x, y, cross, crossthickness, image, *xout, *yout)) {
        WriteUnmeasuredCalibration(cross, xout, yout, profile);
        return;
    }
    const int r = cross / 2;
    std::vector<double> radial(static_cast<size_t>(r));
    BinRadialProfile(cross, *xout, *yout, radial.data(), image);
    // The block must already have room for cross / 2 samples; its size field is not set here.
    ah_put(*profile, 1, 0, radial.data(), sizeof(double), size_t(r));
}

}  // namespace kestrum
