// Calibration-table builder: per-slice measurement through Kestrum's Calibration export, the
// trackers' radial band-pass filter, and the host blocks of the tables.
#include "calibtables.h"

#include <fftw3.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace synth {

std::vector<double> BandPass(int cross, double centre, double halfwidth) {
    if (cross < 4) throw std::invalid_argument("band-pass: cross must be at least 4");
    if (!(halfwidth > 0)) throw std::invalid_argument("band-pass: halfwidth must be positive");
    const int n = cross - 1;
    std::vector<double> w(static_cast<size_t>(n), 0.0);
    for (int k = 1; k <= n / 2; ++k) {
        const double u = (k - centre) / halfwidth;
        if (std::abs(u) < 1) w[static_cast<size_t>(k)] = 0.5 * (1 + std::cos(std::numbers::pi * u));
    }
    return w;
}

std::vector<double> RingBandPass(int cross, double wavelength) {
    if (!(wavelength > 0)) throw std::invalid_argument("band-pass: wavelength must be positive");
    const double centre = (cross - 1) / wavelength;
    return BandPass(cross, centre, 0.75 * centre);
}

// In-place DFT of n complex doubles in the given direction, unnormalised.
static void Transform(std::vector<std::complex<double>>& a, int direction) {
    const int n = static_cast<int>(a.size());
    fftw_complex* buf = fftw_alloc_complex(static_cast<size_t>(n));
    fftw_plan plan = fftw_plan_dft_1d(n, buf, buf, direction, FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) {
        buf[i][0] = a[static_cast<size_t>(i)].real();
        buf[i][1] = a[static_cast<size_t>(i)].imag();
    }
    fftw_execute(plan);
    for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)] = {buf[i][0], buf[i][1]};
    fftw_destroy_plan(plan);
    fftw_free(buf);
}

static void CheckFilterArguments(size_t profilesize, int cross, int forgetradius, size_t bandsize) {
    if (cross < 4) throw std::invalid_argument("cross must be at least 4");
    if (forgetradius < 0 || forgetradius >= cross / 2)
        throw std::invalid_argument("forgetradius must lie in 0 .. cross / 2 - 1");
    if (profilesize != static_cast<size_t>(cross / 2))
        throw std::invalid_argument("radial profile must hold cross / 2 samples");
    if (bandsize != static_cast<size_t>(cross - 1))
        throw std::invalid_argument("bandpass must hold cross - 1 weights");
}

std::vector<std::complex<double>> FilterProfile(const std::vector<double>& profile, int cross,
                                                int forgetradius, const std::vector<double>& bandpass,
                                                Tracker tracker) {
    CheckFilterArguments(profile.size(), cross, forgetradius, bandpass.size());
    const int r = cross / 2;
    std::vector<std::complex<double>> a(static_cast<size_t>(cross - 1), 0.0);
    for (int s = 0; s < r; ++s)
        a[static_cast<size_t>(r - 1 + s)] = a[static_cast<size_t>(r - 1 - s)] =
            profile[static_cast<size_t>(s)];
    Transform(a, FFTW_FORWARD);
    for (size_t k = 0; k < a.size(); ++k) a[k] *= bandpass[k];
    Transform(a, FFTW_BACKWARD);
    const double scale = tracker == Tracker::Vandrel ? cross - 1 : cross;
    std::vector<std::complex<double>> out(static_cast<size_t>(r - forgetradius));
    for (size_t j = 0; j < out.size(); ++j) {
        const std::complex<double> v = a[static_cast<size_t>(r - 1 - forgetradius) - j];
        out[j] = {v.real() / scale, -(v.imag() / scale)};
    }
    return out;
}

// Kestrum's Calibration on one slice: the measured centre and the radial profile.
static std::vector<double> MeasureSlice(const ZStack& stack, const CalibSettings& s, size_t slice, double& xc,
                                        double& yc) {
    HostBlock image = DoubleImageBlock(stack.rows, stack.cols, stack.slices[slice]);
    const size_t r = static_cast<size_t>(s.cross / 2);
    HostBlock profile = MakeBlock<double>({static_cast<int32_t>(r)}, std::vector<double>(r, 0.0));
    Calibration(s.x, s.y, s.cross, s.crossthickness, Handle<Array2d>(image), &xc, &yc,
                Handle<Array1d>(profile));
    std::vector<double> v = BlockElements<double>(profile, 1, 0, r);
    bool finite = std::isfinite(xc) && std::isfinite(yc);
    for (double e : v) finite = finite && std::isfinite(e);
    if (!finite)
        throw std::runtime_error("calibration slice " + std::to_string(slice) +
                                 ": the bead could not be measured (cross outside the image?)");
    return v;
}

static void CheckStack(const ZStack& stack, const CalibSettings& s) {
    if (stack.slices.empty()) throw std::invalid_argument("the Z-stack holds no slices");
    for (const std::vector<double>& img : stack.slices)
        if (stack.rows <= 0 || stack.cols <= 0 || img.size() != static_cast<size_t>(stack.rows) * stack.cols)
            throw std::invalid_argument("every Z-stack slice must hold rows x cols pixels");
    if (s.crossthickness < 1) throw std::invalid_argument("crossthickness must be at least 1");
}

CalibTables BuildCalibTables(const ZStack& stack, const CalibSettings& s) {
    CheckStack(stack, s);
    CheckFilterArguments(static_cast<size_t>(s.cross / 2), s.cross, s.forgetradius, s.bandpass.size());
    CalibTables t;
    t.tracker = s.tracker;
    t.cross = s.cross;
    t.forgetradius = s.forgetradius;
    t.slices = static_cast<int>(stack.slices.size());
    t.radii = s.cross / 2 - s.forgetradius;
    t.bandpass = s.bandpass;
    for (size_t slice = 0; slice < stack.slices.size(); ++slice) {
        double xc = 0, yc = 0;
        const std::vector<double> profile = MeasureSlice(stack, s, slice, xc, yc);
        t.xcentre.push_back(xc);
        t.ycentre.push_back(yc);
        for (const std::complex<double>& c :
             FilterProfile(profile, s.cross, s.forgetradius, s.bandpass, s.tracker)) {
            t.corkscrews.push_back(c);
            t.Real.push_back(c.real());
            t.amplitudes.push_back(std::abs(c));
        }
    }
    return t;
}

ZStack SimulateZStack(const BeadParams& p, const ZRange& range, int rows, int cols, double x, double y,
                      std::mt19937_64& rng) {
    if (range.slices < 1) throw std::invalid_argument("a Z-stack needs at least one slice");
    ZStack stack{rows, cols, {}};
    for (int s = 0; s < range.slices; ++s)
        stack.slices.push_back(ToDouble(Render(p, rows, cols, {{x, y, ZOfSlice(range, s)}}, rng)));
    return stack;
}

std::vector<float> ToFloat(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

std::vector<float> Interleave(const std::vector<std::complex<double>>& v) {
    std::vector<float> out;
    out.reserve(2 * v.size());
    for (const std::complex<double>& c : v) {
        out.push_back(static_cast<float>(c.real()));
        out.push_back(static_cast<float>(c.imag()));
    }
    return out;
}

VandrelTableBlocks MakeVandrelBlocks(const CalibTables& t) {
    if (t.tracker != Tracker::Vandrel)
        throw std::invalid_argument("the tables were scaled for Kestrum, not Vandrel");
    const int32_t rows = t.slices, cols = t.radii;
    return {MakeBlock<float>({static_cast<int32_t>(t.bandpass.size())}, ToFloat(t.bandpass)),
            MakeBlock<float>({rows, cols}, ToFloat(t.amplitudes)),
            MakeBlock<float>({rows, cols}, Interleave(t.corkscrews)),
            MakeBlock<float>({rows, cols}, ToFloat(t.Real))};
}

CalibrationRecord VandrelRecord(VandrelTableBlocks& blocks, int forgetradius) {
    CalibrationRecord r{};
    r.forgetradius = forgetradius;
    r.cosband = Handle<Array1d>(blocks.cosband);
    r.amplitudes = Handle<Array2d>(blocks.amplitudes);
    r.corkscrews = Handle<Array2dComplex>(blocks.corkscrews);
    r.Real = Handle<Array2d>(blocks.Real);
    return r;
}

KestrumTableBlocks MakeKestrumBlocks(const CalibTables& t) {
    if (t.tracker != Tracker::Kestrum)
        throw std::invalid_argument("the tables were scaled for Vandrel, not Kestrum");
    const int32_t rows = t.slices, cols = t.radii;
    std::vector<std::complex<double>> band(t.bandpass.begin(), t.bandpass.end());
    return {MakeBlock<double>({rows, cols}, t.Real), MakeBlock<double>({rows, cols}, t.amplitudes),
            MakeBlock<std::complex<double>>({static_cast<int32_t>(band.size())}, band),
            MakeBlock<std::complex<double>>({rows, cols}, t.corkscrews)};
}

void SetKestrumTables(KestrumTableBlocks& blocks, int forgetradius, XYZTrackInData& in) {
    in.forgetradius = forgetradius;
    in.Real = Handle<Array2d>(blocks.Real);
    in.amplitudes = Handle<Array2d>(blocks.amplitudes);
    in.bandpass = Handle<Array1dComplex>(blocks.bandpass);
    in.corkscrews = Handle<Array2dComplex>(blocks.corkscrews);
}

}  // namespace synth
