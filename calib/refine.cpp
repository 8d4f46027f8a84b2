// Magnitude and unwrapped phase of every radius interpolated along z between slices. The phase
// of the band-passed profile advances with z, at the outer radii by a radian or more per slice
// of a coarse stack; interpolating the complex values would cut across that arc and shrink
// the rows between slices, while magnitude and phase each change smoothly.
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

// The phase of every slice, each step from the previous slice brought into -pi .. pi.
std::vector<double> UnwrappedPhase(const std::vector<std::complex<double>>& c) {
    std::vector<double> p(c.size());
    for (size_t s = 0; s < c.size(); ++s) {
        p[s] = std::arg(c[s]);
        if (s == 0) continue;
        const double step = std::remainder(p[s] - p[s - 1], 2 * std::numbers::pi);
        p[s] = p[s - 1] + step;
    }
    return p;
}

}  // namespace

std::vector<std::complex<double>> RefineRows(const std::vector<std::complex<double>>& rows, int32_t slices,
                                             int32_t radii, int32_t factor) {
    const size_t out_rows = size_t(slices - 1) * factor + 1;
    std::vector<std::complex<double>> out(out_rows * radii);
    std::vector<std::complex<double>> column(slices);
    std::vector<double> magnitude(slices);
    for (int32_t j = 0; j < radii; ++j) {
        for (int32_t s = 0; s < slices; ++s) {
            column[s] = rows[size_t(s) * radii + j];
            magnitude[s] = std::abs(column[s]);
        }
        const std::vector<double> a = WithGhosts(magnitude), p = WithGhosts(UnwrappedPhase(column));
        for (int32_t s = 0; s < slices; ++s) {
            out[size_t(s) * factor * radii + j] = column[s];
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
