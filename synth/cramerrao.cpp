// Fisher information of the bead model's expected image under Poisson noise, and its inverse.
#include "cramerrao.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace synth {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// d mu / d theta_j of every pixel, in photons per unit of theta_j.
std::vector<double> Derivative(const BeadParams& p, int rows, int cols, const Bead& bead, int j,
                               double step) {
    // The two copies differ from `bead` only in coordinate j. The pointer arrays map j = 0, 1, 2
    // to x, y, z, and that order carries through the rows of F to the fields of the returned
    // bound.
    Bead plus = bead, minus = bead;
    double* const up[3] = {&plus.x, &plus.y, &plus.z};
    double* const down[3] = {&minus.x, &minus.y, &minus.z};
    *up[j] += step;
    *down[j] -= step;
    std::vector<double> d = RenderIdeal(p, rows, cols, {plus});
    const std::vector<double> m = RenderIdeal(p, rows, cols, {minus});
    // Photons over background turns grey levels into expected counts, and 2 * step is the distance
    // between the two renders. With 1000 photons, background 100 and step 0.001 the factor is 10 /
    // 0.002 = 5000.
    const double scale = p.photons / p.background / (2 * step);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = (d[i] - m[i]) * scale;
    return d;
}

// Sums the 3 x 3 information over the pixels from seven noiseless renders: one for the mean counts
// and two for each coordinate's derivative.
Matrix Fisher(const BeadParams& p, int rows, int cols, const Bead& bead, double step) {
    const std::vector<double> ideal = RenderIdeal(p, rows, cols, {bead});
    std::vector<double> d[3];
    for (int j = 0; j < 3; ++j) d[j] = Derivative(p, rows, cols, bead, j, step);
    Matrix F{};
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        const double mu = ideal[i] * p.photons / p.background;
        // Skipping these pixels avoids a division by zero; the negated test also drops a NaN,
        // which would otherwise spread through the whole sum.
        if (!(mu > 0)) continue;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) F[j][k] += d[j][i] * d[k][i] / mu;
    }
    return F;
}

// The diagonal of the inverse by the adjugate.
std::array<double, 3> InverseDiagonal(const Matrix& F) {
    // Cofactors of the diagonal; each divided by the determinant is a diagonal element of the
    // inverse, so the off-diagonal elements are never computed.
    const double c00 = F[1][1] * F[2][2] - F[1][2] * F[2][1];
    const double c11 = F[0][0] * F[2][2] - F[0][2] * F[2][0];
    const double c22 = F[0][0] * F[1][1] - F[0][1] * F[1][0];
    const double det = F[0][0] * c00 - F[0][1] * (F[1][0] * F[2][2] - F[1][2] * F[2][0]) +
                       F[0][2] * (F[1][0] * F[2][1] - F[1][1] * F[2][0]);
    // Requiring positive cofactors as well as a positive determinant keeps the caller's square
    // roots real. Written as negations, the tests reject NaN too.
    if (!(det > 0) || !(c00 > 0) || !(c11 > 0) || !(c22 > 0))
        throw std::runtime_error("the Fisher information of the bead's position is singular");
    return {c00 / det, c11 / det, c22 / det};
}

}  // namespace

PositionBound CramerRaoBound(const BeadParams& p, int rows, int cols, const Bead& bead, double step) {
    if (!(p.photons > 0)) throw std::invalid_argument("a bound needs shot noise: photons must be positive");
    if (!(step > 0)) throw std::invalid_argument("the derivative step must be positive");
    const std::array<double, 3> v = InverseDiagonal(Fisher(p, rows, cols, bead, step));
    return {std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2])};
}

}  // namespace synth
