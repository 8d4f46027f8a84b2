// Calibration tables of a bead built from a Z-stack, for either tracker, and the host blocks
// that carry them into library Vandrel (calibration record) or library Kestrum. The builder
// plans FFTW transforms, so it runs on one thread at a time and not beside Kestrum calls.
#pragma once

#include <complex>
#include <random>
#include <vector>

#include "arrayhandles.h"
#include "beadmodel.h"
#include "hostblocks.h"
#include "kestrum.h"

namespace synth {

// The tracker that consumes the tables. The two rescale their filtered profiles differently:
// Vandrel by 1 / (cross - 1), Kestrum by 1 / cross.
enum class Tracker { Vandrel, Kestrum };

// Images of one bead at heights z0 + s * dz, s = 0 .. slices - 1, as doubles.
struct ZStack {
    int rows = 0, cols = 0;
    std::vector<std::vector<double>> slices;  // each rows x cols, row-major
};

struct CalibSettings {
    int x = 0, y = 0;  // rough column and row of the bead in the stack's images
    int cross = 64;
    int crossthickness = 1;
    int forgetradius = 2;
    Tracker tracker = Tracker::Vandrel;
    std::vector<double> bandpass;  // cross - 1 real weights, see BandPass
};

// The tables of one bead, one row per slice and K = cross / 2 - forgetradius columns;
// column j belongs to radius forgetradius + j.
struct CalibTables {
    Tracker tracker = Tracker::Vandrel;
    int cross = 0, forgetradius = 0, slices = 0, radii = 0;  // radii is K
    std::vector<double> bandpass;                            // cross - 1 weights, bin 0 first
    std::vector<double> Real;                                // slices x K: real filtered profile
    std::vector<double> amplitudes;                          // slices x K: |corkscrews|
    std::vector<std::complex<double>> corkscrews;            // slices x K: complex filtered profile
    std::vector<double> xcentre, ycentre;                    // measured centre of every slice
};

// Band-pass weights for the cross - 1 point transform of a mirrored radial profile: a raised
// cosine 0.5 (1 + cos(pi (k - centre) / halfwidth)) over the bins k = 1 .. (cross - 1) / 2
// with |k - centre| < halfwidth, and 0 on every other bin: bin 0 (the mean) and the bins
// above (cross - 1) / 2 (negative frequencies). Being one-sided, the band turns the mirrored
// profile into a complex one whose phase follows the rings outwards and advances with z.
std::vector<double> BandPass(int cross, double centre, double halfwidth);

// The band for rings of spacing `wavelength` pixels: centre (cross - 1) / wavelength, the
// bin of the ring frequency, and half-width 0.75 times the centre, which also passes the
// wider inner rings of a bead far from focus.
std::vector<double> RingBandPass(int cross, double wavelength);

// Filters a radial profile (cross / 2 samples, radius r at element r) as the tracker does:
// mirror about element R - 1 (R = cross / 2) into L = cross - 1 points, the last of them 0
// for an odd cross; forward DFT; multiply bin k by bandpass[k]; inverse DFT (both FFTW double,
// unnormalised); divide by cross - 1 (Vandrel) or cross (Kestrum). Returns the conjugates of
// the left half read from the centre outwards, radii forgetradius .. R - 1: element j is
// conj(a[R - 1 - forgetradius - j]).
std::vector<std::complex<double>> FilterProfile(const std::vector<double>& profile, int cross,
                                                int forgetradius, const std::vector<double>& bandpass,
                                                Tracker tracker);

// The tables of a bead. For every slice, Kestrum's Calibration export measures the bead's
// centre and radial profile from the rough position; FilterProfile turns the profile into
// row s of corkscrews, Real is its real part and amplitudes its magnitude. Throws
// std::invalid_argument for inconsistent settings (cross < 4, forgetradius outside
// 0 .. cross / 2 - 1, bandpass not cross - 1 long, slice sizes not rows x cols) and
// std::runtime_error when a slice cannot be measured (cross outside the image).
CalibTables BuildCalibTables(const ZStack& stack, const CalibSettings& settings);

// A simulated calibration stack of one bead at (x, y), exposed like a camera image
// (8-bit, shot noise from rng when p.photons > 0) and given as doubles.
ZStack SimulateZStack(const BeadParams& p, const ZRange& range, int rows, int cols, double x, double y,
                      std::mt19937_64& rng);

// Narrowing helpers for library Vandrel's single-precision tables.
std::vector<float> ToFloat(const std::vector<double>& v);
std::vector<float> Interleave(const std::vector<std::complex<double>>& v);  // re, im, ...

// Host blocks of a bead's tables for library Vandrel: cosband Array1d float, amplitudes and
// Real Array2d float, corkscrews Array2dComplex float. Throws std::invalid_argument for
// tables built for Kestrum, whose scale differs.
struct VandrelTableBlocks {
    HostBlock cosband, amplitudes, corkscrews, Real;
};
VandrelTableBlocks MakeVandrelBlocks(const CalibTables& t);

// The calibration record whose handles point at the blocks (which must stay in place).
CalibrationRecord VandrelRecord(VandrelTableBlocks& blocks, int forgetradius);

// Host blocks for library Kestrum: Real and amplitudes Array2d double, bandpass
// Array1dComplex double with the weights as (w, 0), corkscrews Array2dComplex double.
// Throws std::invalid_argument for tables built for Vandrel.
struct KestrumTableBlocks {
    HostBlock Real, amplitudes, bandpass, corkscrews;
};
KestrumTableBlocks MakeKestrumBlocks(const CalibTables& t);

// Points the table handles and forgetradius of `in` at the blocks (which must stay in place).
void SetKestrumTables(KestrumTableBlocks& blocks, int forgetradius, XYZTrackInData& in);

}  // namespace synth
