"""Force and extension of tethered beads from their traces, on arrays.

A tethered bead's lateral motion is an overdamped bead in a harmonic well: an Ornstein-Uhlenbeck
process of variance var = kT / k and corner frequency fc = k / (2 pi gamma). The camera
averages the position over each exposure of `exposure` s and samples it at `rate` frames per
second, so the frames are a stationary sequence whose autocovariance is exact in closed form:

    C(0) = var 2 (u - 1 + e^-u) / u^2,   C(m) = var (2 sinh(u/2) / u)^2 e^(-m / (rate tau)),

with tau = 1 / (2 pi fc) and u = exposure / tau. The spectrum and the Allan variance of the
frames follow from C without approximation (blur and aliasing both included): the expected
periodogram of n frames is the discrete Fourier transform of C weighted by (n - |m|), and the
Allan variance at m frames is the variance of a mean of m frames less the covariance of two
adjacent ones. Both are fitted for (fc, var); the force is F = kT L / var for a pendulum of
length L.
"""
import numpy as np

BOLTZMANN = 1.380649e-2  # pN nm / K
# Bins of the periodogram are averaged in blocks to give about this many points to the fit.
SPECTRUM_POINTS = 256
# A trace shorter than this many corner periods holds too few frequencies below the corner.
MIN_CORNER_PERIODS = 20


def allan_deviation(x, rate):
    """Overlapping Allan deviation of a trace sampled at `rate` per second, at octave-spaced
    averaging times: (taus in s, deviations)."""
    x = np.asarray(x, np.float64)
    x = x[np.isfinite(x)]
    n = x.size
    taus, devs = [], []
    m = 1
    c = np.concatenate([[0.0], np.cumsum(x)])
    while m <= n // 3:
        means = (c[m:] - c[:-m]) / m  # overlapping means of m samples
        d = means[m:] - means[:-m]
        if d.size < 2:
            break
        taus.append(m / rate)
        devs.append(np.sqrt(0.5 * np.mean(d * d)))
        m *= 2
    return np.array(taus), np.array(devs)


def covariance(fc, var, rate, exposure, lags):
    """Autocovariance of exposure-averaged frames of the process at integer lags >= 0."""
    tau = 1 / (2 * np.pi * fc)
    u = exposure / tau
    lags = np.asarray(lags)
    # The window (2 sinh(u / 2) / u)^2 = e^u ((1 - e^-u) / u)^2 grows as e^u: its exponent is
    # taken together with the decay's, which outweighs it at every lag from 1 on (lag 0 has its
    # own value), so that a fit trying a corner far beyond the frame rate meets no overflow.
    if u < 1e-3:
        c0 = 1 - u / 3 + u * u / 12 - u ** 3 / 60
        window, grow = 1 + u * u / 12, 0.0
    else:
        c0 = 2 * (u + np.expm1(-u)) / (u * u)
        window, grow = (-np.expm1(-u) / u) ** 2, u
    with np.errstate(under="ignore"):
        c = var * window * np.exp(grow - np.maximum(lags, 1) / (rate * tau))
    return np.where(lags == 0, var * c0, c)


def expected_periodogram(fc, var, rate, exposure, n):
    """Expected two-sided periodogram |FFT|^2 / (n rate) of n frames at bins 0 .. n // 2, nm^2/Hz."""
    m = np.arange(n)
    a = covariance(fc, var, rate, exposure, m) * (n - m)
    return (2 * np.fft.rfft(a).real - a[0]) / (n * rate)


def periodogram(x, rate):
    """Two-sided periodogram of a gap-free trace, bins 0 .. n // 2: (frequencies, nm^2/Hz)."""
    x = np.asarray(x, np.float64)
    return np.fft.rfftfreq(x.size, 1 / rate), np.abs(np.fft.rfft(x - x.mean())) ** 2 / (x.size * rate)


def _blocks(n):
    """Bins 1 .. the last below Nyquist (whose periodogram is not gamma distributed like the
    others) in blocks of equal size: (bins as blocks x size)."""
    last = (n - 1) // 2
    size = max(1, last // SPECTRUM_POINTS)
    count = last // size
    return 1 + np.arange(count * size).reshape(count, size)


def blocked_spectrum(x, rate):
    """The periodogram averaged over blocks of adjacent bins: (block frequencies, mean power,
    bins per block, the bins)."""
    f, p = periodogram(x, rate)
    bins = _blocks(len(x))
    return f[bins].mean(1), p[bins].mean(1), bins.shape[1], bins


def _start(x, rate):
    """(log fc, log var) to start a fit from: the lag-one correlation and the variance."""
    x = x - x.mean()
    rho = np.mean(x[1:] * x[:-1]) / np.mean(x * x)
    fc = -np.log(rho) * rate / (2 * np.pi) if 0 < rho < 1 else rate
    return np.array([np.log(fc), np.log(np.mean(x * x))])


def _fit(cost, theta0):
    from scipy.optimize import minimize
    r = minimize(cost, theta0, method="Nelder-Mead", options={"xatol": 1e-6, "fatol": 1e-9, "maxiter": 2000})
    return r.x


def fit_spectrum(x, rate, exposure):
    """Maximum-likelihood fit of the blurred, aliased spectrum to a gap-free trace's blocked
    periodogram (each block's mean gamma distributed with shape = bins per block): fc, var and
    their standard errors from the Fisher information."""
    _f, power, size, bins = blocked_spectrum(x, rate)

    def model(theta):
        return expected_periodogram(np.exp(theta[0]), np.exp(theta[1]), rate, exposure, len(x))[bins].mean(1)

    def cost(theta):
        s = model(theta)
        return size * np.sum(power / s + np.log(s))

    theta = _fit(cost, _start(x, rate))
    return _estimate(theta, lambda t: np.log(model(t)), np.full(len(power), float(size)))


def _estimate(theta, log_model, weights):
    """(fc, fc error, var, var error) from the Fisher information sum w g g^T, g the gradient
    of the log model in (log fc, log var)."""
    h = 1e-4
    g = np.stack([(log_model(theta + h * e) - log_model(theta - h * e)) / (2 * h) for e in np.eye(2)])
    info = (g * weights) @ g.T
    try:
        cov = np.linalg.inv(info)
    except np.linalg.LinAlgError:  # a model the data do not fix (a corner far past the frame rate)
        cov = np.full((2, 2), np.nan)
    fc, var = np.exp(theta)
    with np.errstate(invalid="ignore"):  # a negative variance: the trace does not fix it either
        return fc, fc * np.sqrt(cov[0, 0]), var, var * np.sqrt(cov[1, 1])


def expected_allan(fc, var, rate, exposure, ms):
    """Allan variance of the frames at averaging over m frames, for each m of ms: the variance
    of a mean of m frames less the covariance of two adjacent means."""
    out = []
    for m in ms:
        j = np.arange(-(m - 1), m)
        tri = (m - np.abs(j)) / m ** 2
        out.append(np.sum(tri * covariance(fc, var, rate, exposure, np.abs(j)))
                   - np.sum(tri * covariance(fc, var, rate, exposure, m + j)))
    return np.array(out)


def allan_estimate_variance(fc, var, rate, exposure, m, n):
    """Variance of the overlapping Allan variance estimate at m frames from n frames of the
    process: (1/2 mean of d^2 over the K = n - 2m + 1 differences d of adjacent means) has
    variance (1/2) sum over lags l of (K - |l|) R(l)^2 / K^2, R the differences' autocovariance."""
    from scipy.signal import fftconvolve
    k = n - 2 * m + 1
    reach = k + m + 1  # lags of the means' covariance the differences need, either way
    c = covariance(fc, var, rate, exposure, np.abs(np.arange(-(reach + m - 1), reach + m)))
    tri = (m - np.abs(np.arange(-(m - 1), m))) / m ** 2
    g = fftconvolve(c, tri, mode="valid")  # covariance of two means of m frames, lags -reach .. reach
    lags = np.arange(-(k - 1), k) + reach
    r = 2 * g[lags] - g[lags + m] - g[lags - m]
    return 0.5 * np.sum((k - np.abs(lags - reach)) * r ** 2) / k ** 2


def fit_allan(x, rate, exposure):
    """Weighted least-squares fit of the exact Allan variance to the overlapping estimates at
    octave-spaced averaging times, each weighted by its variance under the model (refined
    twice from the start): fc, its error, var and its error. The estimates at neighbouring
    octaves are correlated, which the weights leave out: the errors are somewhat small."""
    taus, devs = allan_deviation(x, rate)
    ms = np.rint(taus * rate).astype(int)
    avar = devs ** 2
    theta = _start(x, rate)
    for _ in range(3):
        sd = np.sqrt([allan_estimate_variance(*np.exp(theta), rate, exposure, m, len(x)) for m in ms])
        theta = _fit(lambda t: np.sum(((avar - expected_allan(*np.exp(t), rate, exposure, ms)) / sd) ** 2), theta)
    weights = (expected_allan(*np.exp(theta), rate, exposure, ms) / sd) ** 2
    return _estimate(theta, lambda t: np.log(expected_allan(*np.exp(t), rate, exposure, ms)), weights)


def longest_run(v):
    """(start, stop) of the longest run of finite values of a trace; (0, 0) without one."""
    ok = np.concatenate([[False], np.isfinite(v), [False]])
    edges = np.flatnonzero(np.diff(ok.astype(np.int8)))
    if edges.size == 0:
        return 0, 0
    starts, stops = edges[::2], edges[1::2]
    k = int(np.argmax(stops - starts))
    return int(starts[k]), int(stops[k])


# The columns of force()'s table, one row per bead and lateral axis.
TABLE = ("bead", "axis", "pulled", "frames_used", "length_nm", "F_psd", "F_psd_err", "fc_psd", "fc_psd_err",
         "var_psd", "F_allan", "F_allan_err", "fc_allan", "fc_allan_err", "var_allan", "extension", "extension_std",
         "warnings")
# Fewest frames a fit is tried on.
MIN_FRAMES = 64


def _lateral(v, rate, exposure, kt_l):
    """One axis of one bead: the fits on its longest gap-free run as table entries, with
    warnings."""
    a, b = longest_run(v)
    x, notes = v[a:b], []
    if b - a < len(v):
        notes.append(f"fitted on the longest run without gaps, {b - a} of {len(v)} frames")
    if len(x) < MIN_FRAMES:
        notes.append(f"too few frames to fit ({len(x)}, fewer than {MIN_FRAMES})")
        nan = np.nan
        return dict(frames_used=len(x), F_psd=nan, F_psd_err=nan, fc_psd=nan, fc_psd_err=nan, var_psd=nan,
                    F_allan=nan, F_allan_err=nan, fc_allan=nan, fc_allan_err=nan, var_allan=nan), notes
    fc, efc, var, evar = fit_spectrum(x, rate, exposure)
    fa, efa, va, eva = fit_allan(x, rate, exposure)
    if fc > rate / 2:
        notes.append(f"corner frequency {fc:.3g} Hz beyond the Nyquist frequency {rate / 2:g} Hz: force not reliable")
    elif len(x) / rate * fc < MIN_CORNER_PERIODS:
        notes.append(f"trace of {len(x) / rate:.3g} s too short for the corner frequency {fc:.3g} Hz "
                     f"(fewer than {MIN_CORNER_PERIODS} corner periods)")
    return dict(frames_used=len(x), F_psd=kt_l / var, F_psd_err=kt_l / var * evar / var, fc_psd=fc, fc_psd_err=efc,
                var_psd=var, F_allan=kt_l / va, F_allan_err=kt_l / va * eva / va, fc_allan=fa, fc_allan_err=efa,
                var_allan=va), notes


def traces(data, reference=None, zero=None):
    """x, y and the extension (frames x beads, nm, drift-corrected, NaN where not measured),
    the frame rate the data give (NaN if none) and the reference beads, from a Tracks, a tracks
    file's path or a dict of x_nm, y_nm, z_nm arrays (these corrected here for the drift of
    `reference`). The extension is z less each bead's surface: `zero` (nm, one or one per
    bead) or else the reference beads' mean z, as they sit on the surface; NaN without
    either."""
    from .drift import corrected, first_finite
    from .tracksfile import Tracks
    if isinstance(data, dict):
        reference = list(reference or [])
        x, y, z = [corrected(v, first_finite(v), reference) for v in
                   (np.asarray(data[f"{k}_nm"], np.float64) for k in "xyz")]
        rate = np.nan
    else:
        tracks = data if isinstance(data, Tracks) else Tracks(data)
        ok = tracks.column("status") > 0
        x, y, z = [np.where(ok, tracks.column(f"{k}_nm"), np.nan) for k in "xyz"]
        rate, reference = float(tracks.attrs.get("frame_rate", np.nan)), list(tracks.reference)
    if zero is not None:
        surface = np.broadcast_to(np.asarray(zero, np.float64), z.shape[1:])
    else:
        surface = np.full(z.shape[1], np.nanmean(z[:, reference]) if reference else np.nan)
    return x, y, z - surface, rate, reference


def force(data, frame_rate=None, exposure=None, length=None, radius=500.0, temperature=296.0, pull_axis="x",
          zero=None, reference=None):
    """Force and extension of every bead not among the references: a table (dict of arrays,
    columns TABLE) with one row per bead and lateral axis. The extension is z less the
    surface (`zero`, nm, one or one per bead, or else the reference beads' mean z), its mean
    and spread. The force is kT L / var, var the bead's lateral variance as fitted from the
    spectrum and from the Allan variance with the camera's blur and aliasing, L `length` nm
    (default each bead's extension + `radius`). The magnets pull along `pull_axis`. The
    exposure defaults to the whole frame period. data is a Tracks, a tracks file's path or a
    dict of x_nm, y_nm, z_nm arrays (frames x beads), these corrected for the drift of the
    `reference` beads."""
    if pull_axis not in ("x", "y"):
        raise ValueError(f"pull_axis must be x or y, not {pull_axis!r}")
    x, y, ext, rate, reference = traces(data, reference, zero)
    rate = float(frame_rate) if frame_rate is not None else rate
    if not (np.isfinite(rate) and rate > 0):
        raise ValueError("a frame rate is needed: the data give none")
    exposure = 1 / rate if exposure is None else float(exposure)
    if not 0 <= exposure <= 1 / rate:
        raise ValueError(f"exposure {exposure:g} s must lie in 0 .. the frame period {1 / rate:g} s")
    rows = []
    for b in (b for b in range(ext.shape[1]) if b not in reference):
        e = ext[:, b][np.isfinite(ext[:, b])]
        mean, std = (e.mean(), e.std()) if e.size else (np.nan, np.nan)
        lb = float(length) if length is not None else mean + radius
        for axis, v in (("x", x[:, b]), ("y", y[:, b])):
            fit, notes = _lateral(v, rate, exposure, BOLTZMANN * temperature * lb)
            if not np.isfinite(lb):
                notes.append("no surface to measure the extension from (give a zero or reference beads) "
                             "and no length given: no force")
            rows.append(dict(bead=b, axis=axis, pulled=axis == pull_axis, length_nm=lb, extension=mean,
                             extension_std=std, warnings="; ".join(notes), **fit))
    return {k: np.array([r[k] for r in rows]) for k in TABLE}
