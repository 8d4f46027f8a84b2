"""Rough bead positions from one frame: ring-shaped beads found by correlating the frame with
a radial template, with beads too close to an edge or to each other rejected, and why."""
from dataclasses import dataclass

import numpy as np

from . import _check


@dataclass
class Candidate:
    x: int
    y: int
    score: float          # correlation peak over the background's median score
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


def find_beads(image, cross=64, period=None, threshold=8.0, min_distance=None, margin=2, max_beads=1000):
    """Candidates in `image` (2-D, any numeric dtype), strongest first. A bead is accepted when
    its whole cross (plus `margin` pixels) lies inside the image and no other candidate lies
    within `min_distance` (default: cross) of it. `threshold` is the correlation peak over the
    median score of the frame. `period` is the ring spacing, measured from the frame if None."""
    if not isinstance(image, np.ndarray) or image.ndim != 2:
        raise ValueError("image must be a 2-D numpy array")
    if not (np.issubdtype(image.dtype, np.integer) or np.issubdtype(image.dtype, np.floating)):
        raise ValueError(f"image must hold numbers, not {image.dtype}")
    cross = _check.integer("cross", cross, 5)
    margin = _check.integer("margin", margin, 0)
    threshold = _check.number("threshold", threshold, positive=True)
    min_distance = cross if min_distance is None else _check.number("min_distance", min_distance, positive=True)
    if image.shape[0] < 8 or image.shape[1] < 8:
        raise ValueError(f"image must be at least 8 x 8 pixels, not {image.shape}")
    if not np.all(np.isfinite(image)):
        raise ValueError("image must be finite")
    period = ring_period(image) if period is None else _check.number("period", period, positive=True)
    rows, cols = image.shape
    radius = max(3, min(cross // 2, rows // 2 - 1, cols // 2 - 1))
    t = template(radius, period)
    a = np.asarray(image, np.float64)
    a = a - a.mean()
    shape = (rows + 2 * radius + 1, cols + 2 * radius + 1)
    # Correlation c[i, j] compares the template with the window starting at (i, j); the bead
    # centred at (i + radius, j + radius) owns it.
    c = np.fft.ifft2(np.fft.fft2(a, shape) * np.conj(np.fft.fft2(t, shape)))
    score = np.roll(np.abs(c), (radius, radius), (0, 1))[:rows, :cols]
    level = np.median(score)
    score = score / level if level > 0 else score
    peaks = []
    work = score.copy()
    clear = int(np.ceil(min(min_distance, cross) / 2))
    while len(peaks) < max_beads:
        k = int(np.argmax(work))
        i, j = divmod(k, cols)
        if work[i, j] < threshold:
            break
        peaks.append((j, i, float(score[i, j])))
        work[max(0, i - clear):i + clear + 1, max(0, j - clear):j + clear + 1] = 0
    h = cross // 2 + margin
    out = []
    for n, (x, y, s) in enumerate(peaks):
        reason = ""
        if x < h or y < h or x > cols - h or y > rows - h:
            reason = f"too close to an edge: the cross of {cross} px and a margin of {margin} px leave the image"
        else:
            for m, (x2, y2, _s2) in enumerate(peaks):
                d = np.hypot(x - x2, y - y2)
                if m != n and d < min_distance:
                    reason = f"too close to the bead at ({x2}, {y2}): {d:.1f} px apart, less than {min_distance:g}"
                    break
        out.append(Candidate(int(x), int(y), s, reason == "", reason))
    return out
