// The per-slice loop of the builder, under the lock that keeps FFTW's planner to one build.
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "filter.h"
#include "frames.h"
#include "kestrum.h"
#include "refusal.h"

namespace trackcal {
namespace {

std::mutex builds;

struct Centre {
    double x = 0, y = 0;
};

bool AllFinite(const std::vector<double>& v) {
    for (double e : v)
        if (!std::isfinite(e)) return false;
    return true;
}

// The pixels a measurement at (x, y) reads: both arms, and the cross x cross square around
// the measured centre, which MeasureSlice accepts within cross / 2 - 1 of (x, y) in each axis,
// so that the square lies within cross of (x, y). Only these pixels are averaged, so that a
// slice costs the same in a small frame and in a whole camera frame; the frames' size is kept,
// so that the measurement sees the same coordinates either way.
Box ReadBox(const BeadSettings& b, int32_t rows, int32_t cols) {
    const int32_t n = b.cross, w = b.crossthickness;
    const int64_t wx = ArmStart(b.x, w), wy = ArmStart(b.y, w);
    const auto clip = [](int64_t v, int32_t size) { return int32_t(std::clamp<int64_t>(v, 0, size)); };
    return {clip(std::min<int64_t>(b.y - n, wy), rows), clip(std::max<int64_t>(b.y + n + 1, wy + w), rows),
            clip(std::min<int64_t>(b.x - n, wx), cols), clip(std::max<int64_t>(b.x + n + 1, wx + w), cols)};
}

bool NearRough(double centre, int32_t rough, int32_t cross) { return std::abs(centre - rough) <= cross / 2 - 1; }

// A radial profile of cross / 2 samples that `call` writes through Kestrum's handles, given
// the cells of the averaged slice and of the profile.
template <class Call>
std::vector<double> KestrumProfile(int32_t cross, std::vector<unsigned char>& image, Call call) {
    const int32_t r = cross / 2;
    std::vector<unsigned char> profile(ah_offset(1, size_t(r), sizeof(double)));
    ah_set_dim(profile.data(), 0, r);
    void* imagecell = image.data();
    void* profilecell = profile.data();
    call(reinterpret_cast<Array2d**>(&imagecell), reinterpret_cast<Array1d**>(&profilecell));
    std::vector<double> v(static_cast<size_t>(r));
    ah_get(profile.data(), 1, 0, v.data(), sizeof(double), v.size());
    return v;
}

// Kestrum's Calibration on the averaged slice: the measured centre and the radial profile.
std::vector<double> MeasureSlice(const BeadSettings& b, std::vector<unsigned char>& image, int32_t slice,
                                 Centre& c) {
    const std::vector<double> v = KestrumProfile(b.cross, image, [&](Array2d** img, Array1d** profile) {
        Calibration(b.x, b.y, b.cross, b.crossthickness, img, &c.x, &c.y, profile);
    });
    const std::string name = "slice " + std::to_string(slice) + ": ";
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !AllFinite(v))
        throw Refusal(TRACKCAL_ERROR_UNMEASURABLE,
                      name + "the bead could not be measured (no peak to fit, or non-finite pixels in its window)");
    if (!NearRough(c.x, b.x, b.cross) || !NearRough(c.y, b.y, b.cross))
        throw Refusal(TRACKCAL_ERROR_UNMEASURABLE, name + "the measured centre (" + std::to_string(c.x) + ", " +
                                                       std::to_string(c.y) +
                                                       ") lies more than cross / 2 - 1 from the rough position");
    return v;
}

// Kestrum's RadialProfile on the averaged slice around a given centre.
std::vector<double> ProfileAt(const BeadSettings& b, std::vector<unsigned char>& image, int32_t slice,
                              const Centre& c) {
    const std::vector<double> v = KestrumProfile(b.cross, image, [&](Array2d** img, Array1d** profile) {
        RadialProfile(b.cross, static_cast<float>(c.x), static_cast<float>(c.y), profile, img);
    });
    if (!AllFinite(v))
        throw Refusal(TRACKCAL_ERROR_UNMEASURABLE,
                      "slice " + std::to_string(slice) + ": non-finite pixels in the bead's window");
    return v;
}

// The builder's loop: every slice averaged, its centre and profile from profileOf(image, s,
// centre), the profile filtered into one row of the tables.
template <class SliceProfile>
Tables BuildRows(const StackView& stack, const BeadSettings& bead, SliceProfile profileOf) {
    std::lock_guard lock(builds);
    const ProfileFilter filter(bead.cross);
    Tables t;
    t.corkscrews.reserve(size_t(CheckedTableShape(bead.cross, bead.forgetradius, stack.slices).elements));
    const double divisor = bead.tracker == TRACKCAL_VANDREL ? bead.cross - 1 : bead.cross;
    std::vector<unsigned char> image = ImageBlock(stack.rows, stack.cols);
    const Box box = ReadBox(bead, stack.rows, stack.cols);
    for (int32_t s = 0; s < stack.slices; ++s) {
        AverageSlice(stack, s, box, image);
        Centre c;
        const std::vector<double> profile = profileOf(image, s, c);
        t.xcentre.push_back(c.x);
        t.ycentre.push_back(c.y);
        for (const std::complex<double>& v : filter.Apply(profile, bead.forgetradius, bead.bandpass, divisor))
            t.corkscrews.push_back(v);
    }
    return t;
}

}  // namespace

Tables BuildTablesAt(const StackView& stack, const BeadSettings& bead, const double* xgiven,
                     const double* ygiven) {
    for (int32_t s = 0; s < stack.slices; ++s)
        if (!std::isfinite(xgiven[s]) || !std::isfinite(ygiven[s]) || !NearRough(xgiven[s], bead.x, bead.cross) ||
            !NearRough(ygiven[s], bead.y, bead.cross))
            throw Refusal(TRACKCAL_ERROR_SHAPE, "the given centre of slice " + std::to_string(s) +
                                                    " is not finite or lies more than cross / 2 - 1 from the "
                                                    "rough position");
    return BuildRows(stack, bead, [&](std::vector<unsigned char>& image, int32_t s, Centre& c) {
        c = {xgiven[s], ygiven[s]};
        return ProfileAt(bead, image, s, c);
    });
}

Tables BuildTables(const StackView& stack, const BeadSettings& bead) {
    return BuildRows(stack, bead, [&](std::vector<unsigned char>& image, int32_t s, Centre& c) {
        return MeasureSlice(bead, image, s, c);
    });
}

}  // namespace trackcal
