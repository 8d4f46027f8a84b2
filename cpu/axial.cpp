// Axial lookup of one bead against its calibration tables.
#include "axial.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fftwplans.h"
#include "lateral.h"

namespace kestrum {
namespace {

// Turns a radial profile into a Z counted in calibration rows. FilterRadialProfile gives real
// values, from which NearestRealRow picks a whole row, and complex ones, which RowPhaseDifferences
// compares with the five rows around the centre from PhaseWindowCentre. ZFromPhases turns those
// five phases into a fractional row. ZFromDistances does the same from the real values alone, for
// a window that WindowUnweighted reports as having no amplitude.
Complex ComplexAt(const void* block, int ndims, size_t index) {
    Complex v;
    ah_get(block, ndims, index, &v, sizeof v, 1);
    return v;
}

double RealAt(const void* block, size_t index) {
    double v;
    ah_get(block, 2, index, &v, sizeof v, 1);
    return v;
}

// The phase of z / w, which is arg z - arg w already wrapped into -pi to pi. For z = i and w = 1
// it is pi / 2; a w of 0 gives NaN.
double Arg(Complex z, Complex w) {
    const double den = w.re * w.re + w.im * w.im;
    return std::atan2((z.im * w.re - z.re * w.im) / den, (z.re * w.re + z.im * w.im) / den);
}

}  // namespace

bool FilterRadialProfile(int n, int f, const double* profile, double* realout, Complex* complexout,
                         Array1dComplex** bandpass) {
    const int l = n - 1, r = n / 2;
    const ComplexTransforms* t = ThreadComplexTransforms(l);
    if (!t) return false;
    fftw_complex* a = t->a;
    fftw_complex* b = t->b;
    // For an odd n the mirror does not reach this point, and the buffer may still hold an earlier
    // transform's value. For an even n the loop overwrites it.
    a[l - 1][0] = a[l - 1][1] = 0;
    for (int s = 0; s < r; ++s) {
        a[r - 1 + s][0] = a[r - 1 - s][0] = profile[s];
        a[r - 1 + s][1] = a[r - 1 - s][1] = 0;
    }
    fftw_execute(t->forward);
    const void* pass = *bandpass;
    for (int j = 0; j < l; ++j) {
        const Complex w = ComplexAt(pass, 1, size_t(j));
        // Both parts are saved first, since b[j][0] is overwritten before b[j][1] is computed from
        // it.
        const double re = b[j][0], im = b[j][1];
        b[j][0] = re * w.re - im * w.im;
        b[j][1] = re * w.im + im * w.re;
    }
    fftw_execute(t->backward);
    for (int p = 0; p < r - f; ++p) {
        // With n = 8 and f = 1, p = 0, 1, 2 reads elements 2, 1, 0. The divisor is n although the
        // transform has n - 1 points, and table rows compared by distance need the same scale.
        const int q = r - 1 - (f + p);
        realout[p] = a[q][0] / n;
        complexout[p] = {a[q][0] / n, -a[q][1] / n};
    }
    return true;
}

double RealRowDistance(const double* values, Array2d** Real, int row) {
    const void* table = *Real;
    const int cols = ah_dim(table, 1);
    double d = 0;
    for (int s = 0; s < cols; ++s) {
        const double e = values[s] - RealAt(table, size_t(row) * cols + s);
        d += e * e;
    }
    return d;
}

int NearestRealRow(const double* values, Array2d** Real) {
    const int rows = ah_dim(*Real, 0);
    int best = 0;
    double least = 0;
    for (int i = 0; i < rows; ++i) {
        const double d = RealRowDistance(values, Real, i);
        // A NaN distance compares false, so values containing NaN return row 0.
        if (i == 0 || least > d) {
            best = i;
            least = d;
        }
    }
    return best;
}

// With 20 rows, index 0 gives 2, 10 stays 10 and 19 gives 17, so centre - 2 to centre + 2 are
// valid rows.
int PhaseWindowCentre(int index, int rows) { return std::clamp(index - 2, 0, rows - 5) + 2; }

void RowPhaseDifferences(int n, int f, int centre, double* phases, Array2d** amplitudes,
                         const Complex* z, Array2dComplex** corkscrews) {
    const int k = n / 2 - f;
    const void* amp = *amplitudes;
    const void* cork = *corkscrews;
    const size_t ampcols = size_t(ah_dim(amp, 1)), corkcols = size_t(ah_dim(cork, 1));
    for (int row = 0; row < 5; ++row) {
        const size_t i = size_t(centre - 2 + row);
        double weighted = 0, weights = 0;
        for (int s = 0; s < k; ++s) {
            const double w =
                std::sqrt(z[s].re * z[s].re + z[s].im * z[s].im) * RealAt(amp, i * ampcols + s);
            weighted += Arg(z[s], ComplexAt(cork, 2, i * corkcols + s)) * w;
            weights += w;
        }
        // When all the weights are 0 this is 0 / 0 and the phase is NaN.
        phases[row] = weighted / weights;
    }
}

bool WindowUnweighted(int n, int f, int centre, Array2d** amplitudes) {
    const void* amp = *amplitudes;
    const size_t ampcols = size_t(ah_dim(amp, 1));
    for (int row = 0; row < 5; ++row)
        for (int s = 0; s < n / 2 - f; ++s)
            if (RealAt(amp, size_t(centre - 2 + row) * ampcols + s) != 0) return false;
    return true;
}

// Phase is the abscissa, so the constant term is the offset at phase 0 and no root has to be
// solved. Phases 0.3, 0.2, 0.1, 0, -0.1 around centre 10 give 11.
double ZFromPhases(int centre, const double* phases) {
    FitPoint points[5];
    for (int k = 0; k < 5; ++k) points[k] = {phases[k], double(k - 2)};
    return centre + FitParabola(5, points).c;
}

double ZFromDistances(int centre, const double* values, Array2d** Real) {
    FitPoint points[5];
    for (int k = 0; k < 5; ++k) points[k] = {double(k - 2), RealRowDistance(values, Real, centre - 2 + k)};
    const Parabola p = FitParabola(5, points);
    const double z = centre - p.b / (2 * p.a);
    // Around centre 10 only 7.5 to 12.5 passes. A flat fit divides by zero above, but p.a > 0 then
    // rejects it.
    return p.a > 0 && z >= centre - 2.5 && z <= centre + 2.5 ? z : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace kestrum
