"""Rough bead positions from one frame: ring-shaped beads found as the local maxima of the
frame's correlation with a radial template, scored against the frame's own statistics, with
beads too close to an edge or to a stronger bead rejected, and why."""
from dataclasses import dataclass

import numpy as np
from scipy import ndimage

from . import _check


@dataclass
class Candidate:
    x: int
    y: int
    score: float          # correlation peak in robust deviations above the frame's median score
    accepted: bool
    reason: str           # "" for an accepted bead, else why it was rejected


def ring_period(image, low=2.5, high=None):
    """The ring spacing (pixels) where the frame's radially averaged power spectrum peaks."""
    a = np.asarray(image, np.float64)
    a = a - a.mean()
    p = np.abs(np.fft.fft2(a)) ** 2
    fy = np.fft.fftfreq(a.shape[0])[:, None]
    fx = np.fft.fftfreq(a.shape[1])[None, :]
    f = np.hypot(fx, fy)
    df = 1.0 / max(a.shape)
    bins = np.round(f / df).astype(int)
    power = np.bincount(bins.ravel(), p.ravel()) / np.maximum(np.bincount(bins.ravel()), 1)
    freqs = np.arange(power.size) * df
    lo = 1.0 / (high if high else max(a.shape) / 4)
    usable = (freqs > lo) & (freqs < 1.0 / low)
    k = np.nonzero(usable)[0][np.argmax(power[usable])]
    return 1.0 / freqs[k]


def template(radius, period):
    """The complex radial template exp(2 pi i r / period), Hann-weighted out to `radius`: its
    correlation's magnitude does not depend on the rings' phase, so beads at any height match."""
    r = np.hypot(*np.meshgrid(np.arange(-radius, radius + 1), np.arange(-radius, radius + 1)))
    w = np.where(r <= radius, 0.5 * (1 + np.cos(np.pi * r / radius)), 0.0)
    t = w * np.exp(2j * np.pi * r / period)
    t[r < 1.5] = 0  # the core says little about the rings
    return t - w * (t.sum() / w.sum())


# Ring spacings tried, as multiples of the frame's spectral peak, when no period is given: the
# rings of a bead far from focus are chirped, wide near its centre and tending to the peak's
# spacing only far out, beyond the template's radius, so that at the peak's spacing alone the
# beads of some heights barely stand out of the background (a hologram 2.8 um from focus
# scores below 4 there and about 60 at twice the spacing). One template serves the whole frame,
# so that the background's maxima are those of one correlation.
PERIOD_FACTORS = (1.0, 2 ** 0.5, 2.0, 2 ** 1.5)

# A candidate's score must reach this fraction of the strongest candidate's: the beads of one
# field differ in strength by less, while the background's maxima lie far below beads that
# stand out from it.
RELATIVE = 0.2


def robust_scores(score):
    """The score map in robust deviations above its median: (score - median) / (1.4826 MAD), so
    that a threshold means the same on sparse fields, where the map is mostly background, and
    on crowded ones, where beads raise its median and spread. All zero for a map without spread."""
    level = np.median(score)
    spread = 1.4826 * np.median(np.abs(score - level))
    return (score - level) / spread if spread > 0 else np.zeros_like(score)


def local_peaks(score, threshold, clear):
    """(x, y) of the local maxima of `score` over squares of 2 clear + 1 pixels that reach
    `threshold` and RELATIVE times the strongest, strongest first (ties: by row, then column);
    a plateau gives one peak. The relative bar drops the background's highest maxima when the
    beads stand far above it."""
    top = ndimage.maximum_filter(score, size=2 * clear + 1, mode="constant", cval=-np.inf)
    labels, n = ndimage.label((score == top) & (score >= threshold))
    if n == 0:
        return np.zeros((0, 2), int)
    yx = np.array(ndimage.maximum_position(score, labels, np.arange(1, n + 1)), int).reshape(-1, 2)
    s = score[yx[:, 0], yx[:, 1]]
    keep = s >= RELATIVE * s.max()
    order = np.lexsort((yx[keep, 1], yx[keep, 0], -s[keep]))
    return yx[keep][order][:, ::-1]


def _reason(k, xy, cross, margin, min_distance, rows, cols):
    """Why candidate k (of xy, strongest first) is rejected, or "": too close to an edge for its
    cross, or within min_distance of a stronger candidate."""
    x, y = xy[k]
    h = cross // 2 + margin
    if x < h or y < h or x > cols - h or y > rows - h:
        return f"too close to an edge: the cross of {cross} px and a margin of {margin} px leave the image"
    d = np.hypot(*(xy[:k] - xy[k]).T)
    near = np.nonzero(d < min_distance)[0]
    if near.size:
        x2, y2 = xy[near[0]]
        return f"too close to the bead at ({x2}, {y2}): {d[near[0]]:.1f} px apart, less than {min_distance:g}"
    return ""


def _spectrum(image, radius):
    """The mean-free frame's 2-D spectrum, padded for a correlation with templates of `radius`."""
    rows, cols = image.shape
    a = np.asarray(image, np.float64)
    return np.fft.fft2(a - a.mean(), (rows + 2 * radius + 1, cols + 2 * radius + 1))


def _score_map(spectrum, rows, cols, t, radius):
    """robust_scores of the magnitude of the frame's correlation with the template t, at the
    pixel of the bead's centre, from the frame's _spectrum."""
    # Correlation c[i, j] compares the template with the window starting at (i, j); the bead
    # centred at (i + radius, j + radius) owns it.
    c = np.fft.ifft2(spectrum * np.conj(np.fft.fft2(t, spectrum.shape)))
    return robust_scores(np.roll(np.abs(c), (radius, radius), (0, 1))[:rows, :cols])


def find_beads(image, cross=64, period=None, threshold=4.0, min_distance=None, margin=2, max_beads=1000):
    """Candidates in `image` (2-D, any numeric dtype), strongest first: the local maxima of the
    correlation with a ring template whose score reaches `threshold`. The score is the
    correlation in robust deviations above the frame's median correlation (robust_scores). A
    candidate is accepted when its whole cross (plus `margin` pixels) lies inside the image and
    no stronger candidate lies within `min_distance` (default: cross) of it: a weaker one, such
    as the faint echo that a bead's rings leave in the correlation beside it, vetoes nothing.
    `period` is the ring spacing; None tries PERIOD_FACTORS times the one measured from the
    frame and keeps the template whose strongest score is highest."""
    if not isinstance(image, np.ndarray) or image.ndim != 2:
        raise ValueError("image must be a 2-D numpy array")
    if not (np.issubdtype(image.dtype, np.integer) or np.issubdtype(image.dtype, np.floating)):
        raise ValueError(f"image must hold numbers, not {image.dtype}")
    cross = _check.integer("cross", cross, 5)
    margin = _check.integer("margin", margin, 0)
    threshold = _check.number("threshold", threshold, positive=True)
    min_distance = cross if min_distance is None else _check.number("min_distance", min_distance, positive=True)
    max_beads = _check.integer("max_beads", max_beads, 1)
    if image.shape[0] < 8 or image.shape[1] < 8:
        raise ValueError(f"image must be at least 8 x 8 pixels, not {image.shape}")
    if not np.all(np.isfinite(image)):
        raise ValueError("image must be finite")
    if period is None:
        measured = ring_period(image)
        periods = [f * measured for f in PERIOD_FACTORS]
    else:
        periods = [_check.number("period", period, positive=True)]
    rows, cols = image.shape
    radius = max(3, min(cross // 2, rows // 2 - 1, cols // 2 - 1))
    spectrum = _spectrum(image, radius)
    score = max((_score_map(spectrum, rows, cols, template(radius, p), radius) for p in periods), key=np.max)
    xy = local_peaks(score, threshold, int(np.ceil(min(min_distance, cross) / 2)))[:max_beads]
    out = []
    for k, (x, y) in enumerate(xy):
        reason = _reason(k, xy, cross, margin, min_distance, rows, cols)
        out.append(Candidate(int(x), int(y), float(score[y, x]), reason == "", reason))
    return out
