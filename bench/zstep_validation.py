"""Validation of Z over long and coarse stacks on both bead models, against the simulation's
truth, every calibration made with no option set:

(a) a stack from -10 to +10 um in 200 nm steps with shot noise, and 60 heights at random within
    it: every height's error within 150 nm, the RMS at most 60 nm;
(b) stacks over 4.8 um in 50, 200 and 400 nm steps (the coarse ones calibrated into tables of
    rows about 50 nm apart): the Z RMS at 200 and 400 nm at most 1.5 times that at 50 nm. Each
    stack's cross is the one its calibration chooses, which may differ between the steps.

The hologram model is drawn at 100 nm per pixel with the bead 2 to 202 px above the focal plane
over the +-10 um stack (its heights lie on one side of focus); the sphere model at 250 nm per
pixel, the stack passing through focus (-40 to +40 px). The band choice at 100 nm steps on both
models is tests/python/validate_band.py. About six minutes; from the repository:

    work/venv/bin/python bench/zstep_validation.py
"""
import argparse
import time
import warnings

import numpy as np

import beadtrack as bt
from beadtrack import simulate
from beadtrack.calibration import CROSSES

# Per model: pixel size (nm) and the height (px) of the bead above the focal plane at the
# stack's middle in (a), and the first height (px) of the stacks of (b).
OPTICS = {"hologram": dict(pixel=100.0, middle=102.0, start=4.0),
          "sphere": dict(pixel=250.0, middle=0.0, start=-9.6)}
# Each bead is drawn within a WINDOW px square around it: wider than the largest cross a
# calibration may choose, so that the square the tracker reads holds the bead's own rings and
# never the window's edge, and narrower than the beads' spacing (140 px), so that no bead is
# drawn into another's square.
ROWS, COLS = 320, 460
WINDOW = max(CROSSES) + 8
FRAMES_PER_SLICE = 2
HEIGHTS = 60          # random heights of (a) and (b): 10 frames of 6 beads
LIMIT_NM, RMS_NM = 150.0, 60.0
RATIO = 1.5
SPAN_NM = 4800.0      # range of the stacks of (b)


def bead_positions(rng):
    """Six beads 140 px apart on a 2 x 3 grid, each up to 2 px off its place."""
    grid = np.array([(90.0 + 140 * j, 90.0 + 140 * i) for i in range(2) for j in range(3)])
    return grid + rng.uniform(-2, 2, grid.shape)


def render(params, xy, z_px, seed):
    return simulate.render(params, ROWS, COLS, np.column_stack([xy, np.broadcast_to(z_px, len(xy))]), WINDOW, seed)


def stack(params, xy, heights_px, seed):
    """slices x FRAMES_PER_SLICE x rows x cols, every bead at heights_px[s] in slice s."""
    return np.stack([np.stack([render(params, xy, z, seed * 100003 + s * FRAMES_PER_SLICE + f)
                               for f in range(FRAMES_PER_SLICE)]) for s, z in enumerate(heights_px)])


def calibrate(frames, step_nm, pixel):
    """Calibration with no option set; its warnings counted, not shown."""
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        t0 = time.perf_counter()
        cal = bt.Calibration.from_stack(frames, step_nm, pixel)
    return cal, len(w), time.perf_counter() - t0


def z_errors_nm(cal, xy, frames, true_nm):
    """Measured minus true Z (nm from the stack's first slice), frames x beads in the truth's bead
    order; each frame tracked on its own call, so a bead lost in one frame is measured in the next.
    A bead the calibration did not find stays NaN."""
    order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
    err = np.full(true_nm.shape, np.nan)
    with bt.Session(cal.tables(), ROWS, COLS, cal.cross, 1, 8) as s:
        for k in range(frames.shape[0]):
            z = s.track(frames[k:k + 1], cal.positions[:, 0], cal.positions[:, 1])[2][0]
            err[k, order] = cal.z_nm(z) - true_nm[k, order]
    return err


def truth(params, xy, rng, lo_nm, hi_nm, nm_to_px, seed):
    """HEIGHTS / 6 frames with every bead at its own height drawn uniformly in [lo_nm, hi_nm]
    (nm from the stack's first slice), and those heights (frames x beads)."""
    true_nm = rng.uniform(lo_nm, hi_nm, (HEIGHTS // len(xy), len(xy)))
    frames = np.stack([render(params, xy, nm_to_px(true_nm[k]), seed + k) for k in range(true_nm.shape[0])])
    return frames, true_nm


def lookups(cal):
    """How many beads take each lookup of Z's fraction."""
    names, counts = np.unique(cal.lookup, return_counts=True)
    return ", ".join(f"{c} {n}" for n, c in zip(names, counts))


def rms(e):
    return float(np.sqrt(np.nanmean(e ** 2)))


def long_stack(model, seed):
    """(a): -10 to +10 um in 200 nm steps."""
    o = OPTICS[model]
    params = simulate.model_params(model)
    rng = np.random.default_rng(seed)
    xy = bead_positions(rng)
    step, slices = 200.0, 101
    nm_to_px = lambda nm: o["middle"] + (np.asarray(nm) - 10000.0) / o["pixel"]  # noqa: E731
    frames = stack(params, xy, nm_to_px(step * np.arange(slices)), seed)
    cal, warned, seconds = calibrate(frames, step, o["pixel"])
    # Heights within the stack, half a micron clear of its ends, where the lookup has neighbours
    # on one side only.
    test, true_nm = truth(params, xy, rng, 500.0, 19500.0, nm_to_px, 10**6 + seed)
    err = z_errors_nm(cal, xy, test, true_nm)
    worst = np.nanmax(np.abs(err)) if np.isfinite(err).any() else np.nan
    missing = int(np.isnan(err).sum())
    ok = missing == 0 and worst <= LIMIT_NM and rms(err) <= RMS_NM
    print(f"(a) {model}: -10..+10 um in 200 nm steps, {cal.beads} beads calibrated in {seconds:.0f} s, "
          f"cross {cal.cross} "
          f"(rows_per_slice {cal.rows_per_slice}, band {cal.ring_period:.2f} px / {cal.band_halfwidth:.2f} bins / "
          f"forgetradius {cal.forgetradius}, lookups {lookups(cal)}, held-out median "
          f"{np.nanmedian(cal.heldout_error_nm):.1f} nm, {warned} warnings)")
    print(f"    {HEIGHTS} heights: RMS {rms(err):.1f} nm (target <= {RMS_NM:g}), largest |error| {worst:.1f} nm "
          f"(target <= {LIMIT_NM:g}), {missing} not measured: {'PASS' if ok else 'FAIL'}")
    order = np.argsort(true_nm.ravel())
    for k in range(0, order.size, 10):
        print("    " + "  ".join(f"{true_nm.ravel()[i] - 10000:+7.0f}:{err.ravel()[i]:+6.1f}" for i in order[k:k + 10]))
    return ok


def coarse_steps(model, seed):
    """(b): the same 4.8 um in 50, 200 and 400 nm steps."""
    o = OPTICS[model]
    params = simulate.model_params(model)
    rng = np.random.default_rng(seed)
    xy = bead_positions(rng)
    nm_to_px = lambda nm: o["start"] + np.asarray(nm) / o["pixel"]  # noqa: E731
    test, true_nm = truth(params, xy, rng, 0.1 * SPAN_NM, 0.9 * SPAN_NM, nm_to_px, 2 * 10**6 + seed)
    result = {}
    for step in (50.0, 200.0, 400.0):
        slices = int(round(SPAN_NM / step)) + 1
        cal, warned, seconds = calibrate(stack(params, xy, nm_to_px(step * np.arange(slices)), seed), step,
                                         o["pixel"])
        err = z_errors_nm(cal, xy, test, true_nm)
        result[step] = rms(err)
        print(f"(b) {model}: {slices} slices of {step:g} nm, cross {cal.cross}, rows_per_slice {cal.rows_per_slice}, "
              f"band "
              f"{cal.ring_period:.2f} px / {cal.band_halfwidth:.2f} bins / forgetradius {cal.forgetradius}, lookups "
              f"{lookups(cal)}: "
              f"Z RMS {result[step]:.1f} nm, largest |error| {np.nanmax(np.abs(err)):.1f} nm, "
              f"{int(np.isnan(err).sum())} not measured ({seconds:.0f} s, {warned} warnings)")
    ratios = {s: result[s] / result[50.0] for s in (200.0, 400.0)}
    ok = all(r <= RATIO for r in ratios.values())
    print(f"    ratios to 50 nm: 200 nm {ratios[200.0]:.2f}, 400 nm {ratios[400.0]:.2f} (target <= {RATIO:g}): "
          f"{'PASS' if ok else 'FAIL'}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--models", nargs="+", choices=list(OPTICS), default=list(OPTICS))
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    results = []
    for model in a.models:
        results.append(long_stack(model, a.seed))
        results.append(coarse_steps(model, a.seed))
    print(f"{sum(results)} of {len(results)} checks passed")


if __name__ == "__main__":
    main()
