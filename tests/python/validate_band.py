"""Validation of finding and band choice on synthetic stacks of 20 beads, sparse and crowded, 8-
and 16-bit, of every appearance of synthfields (both bead models), at 100 nm steps: find's beads against the truth,
the Z RMS of the calibration with no option set against that of the best band of a grid set by
hand, with either lookup of Z's fraction (both on frames at known heights that the calibration
never saw), the held-out error the
calibration reports against the error measured against the truth, and the calibration's time.
About ten minutes; run from tests/python:

    ../../work/venv/bin/python validate_band.py
"""
import itertools
import time
import warnings

import numpy as np

import beadtrack as bt
from beadtrack import trackcal
from beadtrack.calibration import _bead_tables, _tables
from beadtrack.tables import LOOKUPS, each_lookup
import synthfields as sf

FIELDS = {"sparse": (900, 150), "crowded": (460, 72)}  # frame side px, least distance between beads px
BEADS, SLICES, FPS, STEP = 20, 30, 2, 100.0   # STEP nm of height per slice
GRID = list(itertools.product((3.0, 4.0, 4.5, 5.0, 5.5, 6.0, 7.0, 8.0, 10.0, 12.0), (0.4, 0.75, 1.0, 1.5), (2, 6, 10)))


def truth_frames(appearance, size, xy, bits, count=40, seed=11):
    """Frames with every bead at its own height within the middle 80 % of the stack, and those
    heights in stack slices (frames x beads)."""
    rng = np.random.default_rng(seed)
    s = rng.uniform(0.1 * (SLICES - 1), 0.9 * (SLICES - 1), (count, BEADS))
    params = bt.simulate.model_params(**sf.APPEARANCES[appearance])
    frames = np.stack([sf.frame(params, size, size, xy, heights(appearance, s[k]), bits, 7000 + k)
                       for k in range(count)])
    return frames, s


def heights(appearance, slices):
    """Heights (px) of stack slices of an appearance, STEP nm apart at its pixel size."""
    return sf.Z0[appearance] + STEP / sf.PIXEL_NM[appearance] * np.asarray(slices)


def z_errors(tables, cal, frames, true):
    """Z errors (nm) of tables with the calibration's rows per slice against the true slices."""
    with bt.Session(tables, frames.shape[1], frames.shape[2], cal.cross, frames.shape[0],
                    8 * frames.itemsize) as s:
        z = s.track(frames, cal.positions[:, 0], cal.positions[:, 1])[2].astype(np.float64)
    return (cal.z_slices(z) - true) * cal.slice_step


def rms(e, axis=None):
    return np.sqrt(np.nanmean(e ** 2, axis=axis))


def grid_best(stack, cal, frames, true):
    """The smallest Z RMS (nm) over the hand-set grid of bands and both lookups, and that band and
    lookup; the tables with the calibration's rows per slice, so that only the band and the
    lookup differ."""
    rough = cal.positions[:, 0], cal.positions[:, 1]
    best = (np.inf, None)
    for period, width, radius in GRID:
        band = trackcal.band_pass(cal.cross, (cal.cross - 1) / period, width * (cal.cross - 1) / period)
        t = _bead_tables(*_tables(stack, rough, cal.smoothed, cal.cross, 1, radius, band, cal.rows_per_slice), band,
                         radius)
        for lookup, tables in zip(LOOKUPS, each_lookup(t)):
            best = min(best, (rms(z_errors(tables, cal, frames, true)), (period, width, radius, lookup)),
                       key=lambda b: b[0])
    return best


def one(appearance, field, bits):
    size, spacing = FIELDS[field]
    xy = sf.positions(BEADS, size, size, spacing, 45, seed=5)
    stack = sf.stack(appearance, size, size, xy, heights(appearance, np.arange(SLICES)), FPS, bits, seed=3)
    found = [c for c in bt.find_beads(stack[SLICES // 2].astype(np.float64).mean(0)) if c.accepted]
    hits = sum(np.min(np.hypot(*(xy - (c.x, c.y)).T)) < 2 for c in found)
    t0 = time.perf_counter()
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        cal = bt.Calibration.from_stack(stack, STEP, sf.PIXEL_NM[appearance])
    seconds = time.perf_counter() - t0
    frames, s = truth_frames(appearance, size, xy, bits)
    order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
    true = s[:, order]
    auto = z_errors(cal.tables(), cal, frames, true)
    best, band = grid_best(stack, cal, frames, true)
    truth_bead = np.nanmedian(rms(auto, 0))
    held = np.nanmedian(cal.heldout_error_nm)
    print(f"{appearance:10s} {field:7s} {bits:2d}-bit: find {len(found)} accepted, {hits}/{BEADS} beads, "
          f"{len(found) - hits} false; calibrate {cal.beads} beads in {seconds:.1f} s, band {cal.ring_period:.2f} px "
          f"/ {cal.band_halfwidth:.2f} bins / forgetradius {cal.forgetradius}, {(cal.lookup == 'distance').sum()} "
          f"beads by distance (spectrum peak "
          f"{cal.measured_ring_period:.2f} px); Z RMS auto {rms(auto):.1f} nm, best of grid {best:.1f} nm "
          f"{band} (ratio {rms(auto) / best:.2f}); per-bead median: held-out {held:.1f} nm, truth {truth_bead:.1f} nm "
          f"(ratio {held / truth_bead:.2f}); {len(w)} warnings", flush=True)


def timing():
    """A 100-slice stack of 20 beads, 2 frames a slice, 640 x 480, 8-bit: the time of from_stack."""
    xy = sf.positions(BEADS, 480, 640, 90, 45, seed=9)
    stack = sf.stack("ringed", 480, 640, xy, 2.0 + 0.15 * np.arange(100), 2, 8)
    t0 = time.perf_counter()
    cal = bt.Calibration.from_stack(stack, 15.0, sf.PIXEL_NM["ringed"])
    print(f"100 slices x 2 frames of 640 x 480, {cal.beads} beads: calibrated in {time.perf_counter() - t0:.1f} s, "
          f"held-out error median {np.nanmedian(cal.heldout_error_nm):.1f} nm")


if __name__ == "__main__":
    timing()
    for appearance, field, bits in itertools.product(sf.APPEARANCES, FIELDS, (8, 16)):
        one(appearance, field, bits)
