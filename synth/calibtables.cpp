// Calibration tables through library Trackcal's C interface, simulated Z-stacks, and the host
// blocks of the tables.
#include "calibtables.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "trackcal.h"

namespace synth {
namespace {

// A status of library Trackcal as the exception this header promises, with its message.
void Check(int32_t status) {
    if (status == TRACKCAL_OK) return;
    // These three statuses become std::runtime_error; every other status except TRACKCAL_OK counts
    // as a bad argument and becomes std::invalid_argument.
    const bool measurement = status == TRACKCAL_ERROR_WINDOW || status == TRACKCAL_ERROR_UNMEASURABLE ||
                             status == TRACKCAL_ERROR_INTERNAL;
    if (measurement) throw std::runtime_error(TrackcalMessage());
    throw std::invalid_argument(TrackcalMessage());
}

// BuildCalibTables hands the library bare pointers, so the size of every slice has to be settled
// before that. An empty stack skips the loop and goes on with a slice count of 0.
void CheckSlices(const ZStack& stack) {
    for (const std::vector<double>& img : stack.slices)
        if (stack.rows <= 0 || stack.cols <= 0 || img.size() != static_cast<size_t>(stack.rows) * stack.cols)
            throw std::invalid_argument("every Z-stack slice must hold rows x cols pixels");
    // The row pitch is passed in bytes as an int32_t. At 8 bytes per double the widest row that
    // fits has 268435455 columns.
    if (static_cast<int64_t>(stack.cols) * sizeof(double) > INT32_MAX)
        throw std::invalid_argument("Z-stack rows are too long for a row pitch");
}

}  // namespace

std::vector<double> BandPass(int cross, double centre, double halfwidth) {
    // A cross of 128 gives 127 weights. The lower limit of 0 keeps a cross below 1 from turning
    // into a huge size_t; the library still receives the cross as given.
    std::vector<double> w(static_cast<size_t>(std::max(cross - 1, 0)));
    Check(TrackcalBandPass(cross, centre, halfwidth, w.data(), static_cast<int32_t>(w.size())));
    return w;
}

std::vector<double> RingBandPass(int cross, double wavelength) {
    std::vector<double> w(static_cast<size_t>(std::max(cross - 1, 0)));
    Check(TrackcalRingBandPass(cross, wavelength, w.data(), static_cast<int32_t>(w.size())));
    return w;
}

// Works in a fixed order: check the slices, ask the library for the table size, allocate, then let
// it fill the arrays in place. The settings a later user needs (tracker, cross, forgetradius, band
// pass) are copied into the result.
CalibTables BuildCalibTables(const ZStack& stack, const CalibSettings& s) {
    CheckSlices(stack);
    CalibTables t;
    t.tracker = s.tracker;
    t.cross = s.cross;
    t.forgetradius = s.forgetradius;
    t.slices = static_cast<int>(stack.slices.size());
    int32_t elements = 0;
    // Sets t.radii and elements, which size the arrays below; the build writes through their
    // data() pointers and cannot grow them.
    Check(TrackcalTableSize(s.cross, s.forgetradius, t.slices, &t.radii, &elements));
    t.bandpass = s.bandpass;
    t.Real.resize(static_cast<size_t>(elements));
    t.amplitudes.resize(static_cast<size_t>(elements));
    t.corkscrews.resize(static_cast<size_t>(elements));
    t.xcentre.resize(stack.slices.size());
    t.ycentre.resize(stack.slices.size());
    // Pointers into the caller's slices, not copies; they stay valid because the stack is const
    // and outlives the call.
    std::vector<const void*> frames;
    for (const std::vector<double>& img : stack.slices) frames.push_back(img.data());
    const int32_t tracker = s.tracker == Tracker::Vandrel ? TRACKCAL_VANDREL : TRACKCAL_KESTRUM;
    // The cast of corkscrews relies on the standard's guarantee that an array of
    // std::complex<double> can be read as doubles in real, imaginary order. elements therefore
    // counts complex values there, each two doubles.
    Check(TrackcalBuildTables(frames.data(), TRACKCAL_FLOAT64, stack.rows, stack.cols,
                              static_cast<int32_t>(stack.cols * sizeof(double)), t.slices, 1, s.x, s.y, s.cross,
                              s.crossthickness, s.forgetradius, tracker, s.bandpass.data(),
                              static_cast<int32_t>(s.bandpass.size()), t.Real.data(), t.amplitudes.data(),
                              reinterpret_cast<double*>(t.corkscrews.data()), elements, t.xcentre.data(),
                              t.ycentre.data(), t.slices));
    return t;
}

// One generator runs through all slices, so with shot noise each slice gets its own draws and the
// result depends on slice order. With the default range slice 99 lies at 2 + 99 * 0.15 = 16.85.
// Render rounds to 8 bits, so even a noiseless stack holds whole grey levels.
ZStack SimulateZStack(const BeadParams& p, const ZRange& range, int rows, int cols, double x, double y,
                      std::mt19937_64& rng) {
    if (range.slices < 1) throw std::invalid_argument("a Z-stack needs at least one slice");
    ZStack stack{rows, cols, {}};
    for (int s = 0; s < range.slices; ++s)
        stack.slices.push_back(ToDouble(Render(p, rows, cols, {{x, y, ZOfSlice(range, s)}}, rng)));
    return stack;
}

// p is taken by value, so switching off the photons does not reach the caller.
CalibTables ModelTables(BeadParams p, const ZRange& range, int size, int cross, int forgetradius, Tracker tracker) {
    p.photons = 0;  // noiseless: no number is drawn
    std::mt19937_64 rng(0);
    // Integer division puts the bead on a pixel centre: size 101 gives 50. The tracking start s.x,
    // s.y below is the same point.
    const ZStack stack = SimulateZStack(p, range, size, size, size / 2, size / 2, rng);
    CalibSettings s;
    s.x = s.y = size / 2;
    s.cross = cross;
    s.forgetradius = forgetradius;
    s.tracker = tracker;
    // The band follows the model's far ring spacing. Settings not assigned here, such as
    // crossthickness, keep their defaults.
    s.bandpass = RingBandPass(cross, p.wavelength);
    return BuildCalibTables(stack, s);
}

std::vector<float> ToFloat(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// Real and imaginary parts alternate: 1+2i, 3+4i becomes 1, 2, 3, 4, twice as many floats as
// complex values.
std::vector<float> Interleave(const std::vector<std::complex<double>>& v) {
    std::vector<float> out;
    out.reserve(2 * v.size());
    for (const std::complex<double>& c : v) {
        out.push_back(static_cast<float>(c.real()));
        out.push_back(static_cast<float>(c.imag()));
    }
    return out;
}

// The view holds pointers into t's vectors, so t must outlive it and its vectors must not be
// resized meanwhile.
VandrelBeadTables View(const VandrelTables& t) {
    return {t.forgetradius, t.Real.data(), t.RealRow, t.RealCol, t.amplitudes.data(), t.AmpRow, t.AmpCol,
            t.corkscrews.data(), t.CorkRow, t.CorkCol, t.cosband.data(), static_cast<int32_t>(t.cosband.size())};
}

VandrelTables VandrelCalibration(const CalibTables& t) {
    // The tables are built for one tracker's scaling, and nothing here converts between the two,
    // so the other kind is refused.
    if (t.tracker != Tracker::Vandrel)
        throw std::invalid_argument("the tables were scaled for Kestrum, not Vandrel");
    VandrelTables v;
    v.forgetradius = t.forgetradius;
    v.cosband = ToFloat(t.bandpass);
    v.AmpRow = v.CorkRow = v.RealRow = t.slices;
    // CorkCol counts complex values like the other column counts, although each one takes two
    // floats in v.corkscrews.
    v.AmpCol = v.CorkCol = v.RealCol = t.radii;
    v.amplitudes = ToFloat(t.amplitudes);
    v.corkscrews = Interleave(t.corkscrews);
    v.Real = ToFloat(t.Real);
    return v;
}

VandrelTableBlocks MakeVandrelBlocks(const VandrelTables& t) {
    return {MakeBlock<float>({static_cast<int32_t>(t.cosband.size())}, t.cosband),
            MakeBlock<float>({t.AmpRow, t.AmpCol}, t.amplitudes),
            MakeBlock<float>({t.CorkRow, t.CorkCol}, t.corkscrews),
            MakeBlock<float>({t.RealRow, t.RealCol}, t.Real)};
}

KestrumTableBlocks MakeKestrumBlocks(const CalibTables& t) {
    if (t.tracker != Tracker::Kestrum)
        throw std::invalid_argument("the tables were scaled for Vandrel, not Kestrum");
    const int32_t rows = t.slices, cols = t.radii;
    // The weights are real, but the block's element type is complex, so they are widened with
    // imaginary part 0.
    std::vector<std::complex<double>> band(t.bandpass.begin(), t.bandpass.end());
    return {MakeBlock<double>({rows, cols}, t.Real), MakeBlock<double>({rows, cols}, t.amplitudes),
            MakeBlock<std::complex<double>>({static_cast<int32_t>(band.size())}, band),
            MakeBlock<std::complex<double>>({rows, cols}, t.corkscrews)};
}

// The blocks do not carry forgetradius, so the caller must pass the value the tables were built
// with. Other fields of in are left as they are.
void SetKestrumTables(KestrumTableBlocks& blocks, int forgetradius, XYZTrackInData& in) {
    in.forgetradius = forgetradius;
    in.Real = Handle<Array2d>(blocks.Real);
    in.amplitudes = Handle<Array2d>(blocks.amplitudes);
    in.bandpass = Handle<Array1dComplex>(blocks.bandpass);
    in.corkscrews = Handle<Array2dComplex>(blocks.corkscrews);
}

}  // namespace synth
