// Calibration tables of a bead built from a Z-stack by library Trackcal, for either tracker;
// Vandrel's as the arrays behind their plain view, and the host blocks that carry them into
// library Vandrel (calibration record) or library Kestrum. A build plans FFTW transforms: it
// must not overlap Kestrum calls on other threads (trackcal.h).
#pragma once

#include <complex>
#include <random>
#include <vector>

#include "arrayhandles.h"
#include "beadmodel.h"
#include "beadtables.h"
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

// The band-pass weights of library Trackcal (TrackcalBandPass and TrackcalRingBandPass in
// trackcal.h): cross - 1 weights, bin 0 first. Throw std::invalid_argument for arguments that
// library refuses (cross below 5, a half-width or wavelength that is not positive).
std::vector<double> BandPass(int cross, double centre, double halfwidth);
std::vector<double> RingBandPass(int cross, double wavelength);

// The tables of a bead, built by library Trackcal from the slices (one frame each). Throws
// std::invalid_argument for inconsistent settings (cross below 5, forgetradius outside
// 0 .. cross / 2 - 1, bandpass not cross - 1 long, slice sizes not rows x cols) and
// std::runtime_error when a slice cannot be measured (the bead's window leaves the images,
// no peak to fit); the message is the library's.
CalibTables BuildCalibTables(const ZStack& stack, const CalibSettings& settings);

// The tables of the model's bead p built from a noiseless Z-stack over `range` of the bead at
// the centre of size x size frames, with the band-pass on the model's ring wavelength.
CalibTables ModelTables(BeadParams p, const ZRange& range, int size, int cross, int forgetradius,
                        Tracker tracker = Tracker::Vandrel);

// A simulated calibration stack of one bead at (x, y), exposed like a camera image
// (8-bit, shot noise from rng when p.photons > 0) and given as doubles.
ZStack SimulateZStack(const BeadParams& p, const ZRange& range, int rows, int cols, double x, double y,
                      std::mt19937_64& rng);

// Narrowing helpers for library Vandrel's single-precision tables.
std::vector<float> ToFloat(const std::vector<double>& v);
std::vector<float> Interleave(const std::vector<std::complex<double>>& v);  // re, im, ...

// One bead's tables for library Vandrel held in vectors: the arrays behind their plain view,
// VandrelBeadTables, which the export's records, sessions and the tables' checks all read.
struct VandrelTables {
    int32_t forgetradius = 0;
    int32_t RealRow = 0, RealCol = 0, AmpRow = 0, AmpCol = 0, CorkRow = 0, CorkCol = 0;
    std::vector<float> Real, amplitudes;  // row-major
    std::vector<float> corkscrews;        // row-major complex values, re and im interleaved
    std::vector<float> cosband;           // the band-pass weights
};

// The plain view of the tables, pointing into them.
VandrelBeadTables View(const VandrelTables& t);

// Tables built for Vandrel, as the trackers take them. Throws std::invalid_argument for tables
// built for Kestrum, whose scale differs.
VandrelTables VandrelCalibration(const CalibTables& t);

// The host blocks of the tables (hostblocks.h).
VandrelTableBlocks MakeVandrelBlocks(const VandrelTables& t);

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
