// Magnitude and unwrapped phase of every radius interpolated along z between slices. The phase
// of the band-passed profile advances with z, at the outer radii by a radian or more per slice
// of a coarse stack; interpolating the complex values would cut across that arc and shrink
// the rows between slices, while magnitude and phase each change smoothly. Beyond pi a step's
// turn cannot be told from one radius alone, but it changes smoothly with the radius: each
// radius takes the turn nearest that of the nearest strong radius inside it.
#include "refine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trackcal {
namespace {

// The samples of one radius with a linear extrapolation at either end: v[0] and v[n + 1] are
// the ghosts, v[1 .. n] the slices.
std::vector<double> WithGhosts(const std::vector<double>& v) {
    const size_t n = v.size();
    std::vector<double> g(n + 2);
    for (size_t i = 0; i < n; ++i) g[i + 1] = v[i];
    g[0] = n > 1 ? 2 * v[0] - v[1] : v[0];
    g[n + 1] = n > 1 ? 2 * v[n - 1] - v[n - 2] : v[n - 1];
    return g;
}

// Catmull-Rom cubic between p1 (t = 0) and p2 (t = 1).
double CatmullRom(double p0, double p1, double p2, double p3, double t) {
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (3 * (p1 - p2) + p3 - p0) * t * t * t);
}

// A radius whose magnitude in either of two slices is below this fraction of the largest
// radius's is weak: its step between them is too noisy to guide its neighbours' turns.
constexpr double kWeak = 0.25;

// The turn of every radius from row `before` to row `row` of `rows` (radii entries each): the
// step of the innermost strong radius brought into -pi .. pi, every other radius's the one of
// its values 2 pi apart nearest the turn of the last strong radius inside it (the innermost
// strong one's, inside that).
std::vector<double> Turns(const std::complex<double>* before, const std::complex<double>* row, int32_t radii) {
    constexpr double kCycle = 2 * std::numbers::pi;
    std::vector<double> weight(radii), turn(radii);
    for (int32_t j = 0; j < radii; ++j) weight[j] = std::min(std::abs(before[j]), std::abs(row[j]));
    const double strong = kWeak * *std::max_element(weight.begin(), weight.end());
    const int32_t first = int32_t(std::find_if(weight.begin(), weight.end(), [&](double w) { return w >= strong; }) -
                                  weight.begin());
    double guide = std::remainder(std::arg(row[first]) - std::arg(before[first]), kCycle);
    for (int32_t j = 0; j < radii; ++j) {
        const double step = std::remainder(std::arg(row[j]) - std::arg(before[j]), kCycle);
        turn[j] = step + kCycle * std::round((guide - step) / kCycle);
        if (weight[j] >= strong) guide = turn[j];
    }
    return turn;
}

// The phase of every slice and radius (slices x radii), unwrapped along z by the Turns of
// every step.
std::vector<double> UnwrappedPhases(const std::vector<std::complex<double>>& rows, int32_t slices, int32_t radii) {
    std::vector<double> p(rows.size());
    for (int32_t j = 0; j < radii; ++j) p[j] = std::arg(rows[j]);
    for (int32_t s = 1; s < slices; ++s) {
        const size_t row = size_t(s) * radii, before = row - radii;
        const std::vector<double> turn = Turns(&rows[before], &rows[row], radii);
        for (int32_t j = 0; j < radii; ++j) p[row + j] = p[before + j] + turn[j];
    }
    return p;
}

}  // namespace

std::vector<std::complex<double>> RefineRows(const std::vector<std::complex<double>>& rows, int32_t slices,
                                             int32_t radii, int32_t factor) {
    const size_t out_rows = size_t(slices - 1) * factor + 1;
    std::vector<std::complex<double>> out(out_rows * radii);
    const std::vector<double> phases = UnwrappedPhases(rows, slices, radii);
    std::vector<double> magnitude(slices), phase(slices);
    for (int32_t j = 0; j < radii; ++j) {
        for (int32_t s = 0; s < slices; ++s) {
            magnitude[s] = std::abs(rows[size_t(s) * radii + j]);
            phase[s] = phases[size_t(s) * radii + j];
        }
        const std::vector<double> a = WithGhosts(magnitude), p = WithGhosts(phase);
        for (int32_t s = 0; s < slices; ++s) {
            out[size_t(s) * factor * radii + j] = rows[size_t(s) * radii + j];
            if (s == slices - 1) break;
            for (int32_t k = 1; k < factor; ++k) {
                const double t = double(k) / factor;
                out[(size_t(s) * factor + k) * radii + j] =
                    std::polar(std::max(0.0, CatmullRom(a[s], a[s + 1], a[s + 2], a[s + 3], t)),
                               CatmullRom(p[s], p[s + 1], p[s + 2], p[s + 3], t));
            }
        }
    }
    return out;
}

}  // namespace trackcal
