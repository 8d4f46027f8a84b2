"""Drift from reference beads, on arrays of frames x beads: each bead's excursion about its
first measured position, the beads proposed as references, and traces less the references'
mean displacement. NaN marks a frame where a bead was not measured."""
import numpy as np


class Excursion:
    """Count, sum and sum of squares of every bead's displacement from its first measured
    value, per axis, gathered block by block of frames."""

    def __init__(self, axes, beads):
        self.origin = np.full((axes, beads), np.nan)
        self.sums = np.zeros((3, axes, beads))

    def add(self, k, block):
        """Frames of axis k (frames x beads, NaN where not measured)."""
        unset = np.isnan(self.origin[k])
        if unset.any():
            self.origin[k, unset] = first_finite(block[:, unset])
        v = block - self.origin[k]
        ok = np.isfinite(v)
        v = np.where(ok, v, 0.0)
        self.sums[:, k] += ok.sum(0), v.sum(0), (v * v).sum(0)

    def deviation(self):
        """Root of the summed variances over the axes, per bead; NaN for a bead never measured."""
        n, s, ss = self.sums
        with np.errstate(invalid="ignore", divide="ignore"):
            var = np.maximum(ss / n - (s / n) ** 2, 0)
        return np.sqrt(var.sum(axis=0))


def first_finite(block):
    """The first finite value of every column, NaN where there is none."""
    ok = np.isfinite(block)
    rows = np.argmax(ok, axis=0)
    return np.where(ok.any(axis=0), block[rows, np.arange(block.shape[1])], np.nan)


def propose_reference(excursion, status, count=2):
    """The `count` beads still tracked with the smallest excursion, most steady first."""
    order = [int(b) for b in np.argsort(excursion) if status[b] and np.isfinite(excursion[b])]
    return order[:count]


def drift(block, origin, reference):
    """The references' mean displacement from their own first measured values in every frame
    of the block, over the references measured in that frame; NaN where none is. Losing a
    reference therefore moves the mean by no more than the references' noise."""
    d = block[:, reference] - origin[reference]
    ok = np.isfinite(d)
    n = ok.sum(axis=1)
    total = np.where(ok, d, 0.0).sum(axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(n > 0, total / n, np.nan)


def corrected(block, origin, reference):
    """The block less the references' drift; the block itself without references."""
    if not reference:
        return block
    return block - drift(block, origin, reference)[:, None]
