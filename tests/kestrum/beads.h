// Test fixtures for library Kestrum: noiseless beads of the synthetic model, the calibration
// tables built from a Z-stack of one bead, and one Kestrum call on them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "axial.h"
#include "beadmodel.h"
#include "calibtables.h"
#include "hostblocks.h"
#include "kestrum.h"

namespace kestrumtest {

using Cplx = kestrum::Complex;
using synth::BlockElements;
using synth::Handle;
using synth::HostBlock;
using synth::MakeBlock;

inline synth::BeadParams Noiseless() {
    synth::BeadParams p;
    p.photons = 0;
    return p;
}

// Camera levels of noiseless beads as doubles, the way Kestrum receives an image.
inline std::vector<double> BeadPixels(int rows, int cols, const std::vector<synth::Bead>& beads) {
    std::mt19937_64 unused(0);  // no shot noise draws from it
    return synth::ToDouble(synth::Render(Noiseless(), rows, cols, beads, unused));
}

inline HostBlock BeadImage(int rows, int cols, const std::vector<synth::Bead>& beads) {
    return synth::DoubleImageBlock(rows, cols, BeadPixels(rows, cols, beads));
}

// The elements of a profile block with `count` elements.
inline std::vector<double> ProfileOf(const HostBlock& profile, int count) {
    return BlockElements<double>(profile, 1, 0, static_cast<size_t>(count));
}

// A Z-stack of one bead at (cx, cy) in size x size images, the settings its tables are
// built with, and the rough position of the bead. The stack's heights lie in the middle of
// the model's range, where the rings move steadily with z.
struct TableShape {
    int cross = 32, thickness = 3, forgetradius = 2, slices = 12;
    double cx = 35.2, cy = 34.7;
    int x = 35, y = 35, size = 70;
};

inline synth::ZRange StackRange(const TableShape& t) { return {6.0, 0.3, t.slices}; }

// Kestrum's tables of the stack, with the ring band-pass of the model's wavelength.
inline synth::KestrumTableBlocks BuildTables(const TableShape& t) {
    std::mt19937_64 unused(0);
    const synth::ZStack stack =
        synth::SimulateZStack(Noiseless(), StackRange(t), t.size, t.size, t.cx, t.cy, unused);
    synth::CalibSettings s;
    s.x = t.x;
    s.y = t.y;
    s.cross = t.cross;
    s.crossthickness = t.thickness;
    s.forgetradius = t.forgetradius;
    s.tracker = synth::Tracker::Kestrum;
    s.bandpass = synth::RingBandPass(t.cross, Noiseless().wavelength);
    return synth::MakeKestrumBlocks(synth::BuildCalibTables(stack, s));
}

// The stack's bead at a (fractional) slice.
inline synth::Bead BeadAtSlice(const TableShape& t, double cx, double cy, double slice) {
    return {cx, cy, synth::ZOfSlice(StackRange(t), slice)};
}

inline HostBlock SliceImage(const TableShape& t, double slice) {
    return BeadImage(t.size, t.size, {BeadAtSlice(t, t.cx, t.cy, slice)});
}

// The input record of a call at rough position (x, y). It holds handles of the image and the
// tables, which therefore stay where they are while the record is in use.
inline XYZTrackInData TrackInput(HostBlock& image, synth::KestrumTableBlocks& tables, int x, int y,
                                 const TableShape& t) {
    XYZTrackInData in{};
    in.x = x;
    in.y = y;
    in.cross = t.cross;
    in.crossthickness = t.thickness;
    in.image = Handle<Array2d>(image);
    synth::SetKestrumTables(tables, t.forgetradius, in);
    return in;
}

struct TrackResult {
    int32_t index;
    double x, y, z;
};

inline TrackResult Track(const XYZTrackInData& in) {
    TrackResult r{};
    Kestrum(in, XYZTrackOutData{&r.index, &r.x, &r.y, &r.z});
    return r;
}

}  // namespace kestrumtest
