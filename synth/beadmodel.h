// The models of a bead image, integrated over each pixel and turned into 8-bit camera images
// with optional shot noise: an in-line hologram of a small scatterer with a dark core (here),
// or a large phase sphere seen at low numerical aperture (spheremodel.h).
#pragma once

#include <random>
#include <vector>

#include "spheremodel.h"

namespace synth {

// Which image formation draws the beads; the numbers are those of BeadSynth's C interface.
enum class BeadModel : int { hologram = 0, sphere = 1 };
constexpr int kBeadModels = 2;

// The model's name ("hologram", "sphere"), or nullptr for a number that is not a model.
const char* BeadModelName(int model);

// The hologram model. Lengths are in pixels. A bead at height z above the focal plane scatters
// a spherical wave that interferes with the plane illumination; with rho = sqrt(r^2 + z^2) the intensity
// relative to the background is
//   f(r, z) = (1 - coredepth * exp(-r^2 / (2 coreradius^2)))
//             * (1 + contrast * envelope / sqrt(rho^2 + envelope^2) * cos(2 pi (rho - z) / wavelength)).
// Bright ring n lies where rho - z = n * wavelength, at r = sqrt(n^2 wavelength^2 + 2 n wavelength z):
// the rings widen with z and their spacing tends to `wavelength` far out. With the defaults
// and the default stack (z 2 to 16.85) three to six dark rings lie within radius 32, grey
// levels stay between about 70 and 130 (no clipping), and the band-passed profile's phase
// moves by 0.05 to 0.18 rad per slice on average over the radii, so a Z lookup works over
// the whole stack.
struct BeadParams {
    double wavelength = 5.0;    // ring spacing far from the centre
    double contrast = 0.3;      // ring modulation at the centre, relative to the background
    double envelope = 15.0;     // radius scale over which the ring modulation decays
    double coredepth = 0.35;    // relative darkening of the core
    double coreradius = 1.5;    // Gaussian radius of the core
    double background = 100.0;  // grey level far from every bead
    double photons = 1000.0;    // mean photon count of a background pixel; <= 0: no shot noise
    int supersample = 4;        // samples per pixel along each axis
    BeadModel model = BeadModel::hologram;
    SphereParams sphere;        // the sphere model's optics; the fields above from wavelength
                                // to coreradius are the hologram's alone
};

// Heights of a calibration stack: slice s lies at z0 + s * dz.
struct ZRange {
    double z0 = 2.0;
    double dz = 0.15;
    int slices = 100;
};

// A bead at column x, row y (pixel centres at whole coordinates) and height z.
struct Bead {
    double x = 0, y = 0, z = 0;
};

double ZOfSlice(const ZRange& range, double slice);
double SliceOfZ(const ZRange& range, double z);

// Relative intensity f(r, z) of one hologram bead at distance r from its centre.
double BeadFactor(const BeadParams& p, double r, double z);

// Grey level at the point (x, y) of hologram beads: the background times the factors of all beads.
double Intensity(const BeadParams& p, const std::vector<Bead>& beads, double x, double y);

// Noiseless grey levels of a rows x cols image (row-major) in the model p.model: hologram
// beads multiply their factors, sphere beads add their scattered fields. Each pixel is the mean of
// supersample x supersample samples placed symmetrically about its centre. A window > 0
// limits each bead to the window x window pixels around it, so that many beads on a large
// image cost what their windows hold.
std::vector<double> RenderIdeal(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                int window = 0);

// 8-bit camera image of ideal grey levels: with photons > 0 each pixel counts
// Poisson(photons * v / background) photons scaled back to grey levels, drawn from rng in
// pixel order; then rounded to the nearest level and limited to 0..255.
std::vector<unsigned char> Expose(const BeadParams& p, const std::vector<double>& ideal,
                                  std::mt19937_64& rng);

// RenderIdeal followed by Expose.
std::vector<unsigned char> Render(const BeadParams& p, int rows, int cols, const std::vector<Bead>& beads,
                                  std::mt19937_64& rng);

// The same pixels as doubles, for library Kestrum.
std::vector<double> ToDouble(const std::vector<unsigned char>& pixels);

}  // namespace synth
