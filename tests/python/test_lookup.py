"""The lookup of Z's fraction chosen per bead with the band: sphere beads, whose mean phase turns
back above focus, take the distance lookup, which tracks them far better; finely ringed beads
keep the phase lookup where it is the better one; the calibration file keeps every bead's lookup
and reads without it as files written before the choice."""
import warnings
from dataclasses import dataclass

import h5py
import numpy as np
import pytest

import beadtrack as bt
from beadtrack import calibration as C
import synthfields as sf


@dataclass
class Field:
    xy: np.ndarray
    stack: np.ndarray
    step: float
    pixel: float
    frames: np.ndarray  # test frames, every bead at its own height
    true: np.ndarray    # their heights in stack slices, frames x beads


def field(appearance, slices, step, seed):
    """Three beads in a stack of `slices` slices `step` nm apart from the appearance's start,
    and 24 frames with every bead at a random height in the middle of the stack."""
    side, pixel = 240, sf.PIXEL_NM[appearance]
    xy = sf.positions(3, side, side, 100, 45, seed=seed)
    heights = lambda s: sf.Z0[appearance] + step / pixel * np.asarray(s)  # noqa: E731
    stack = sf.stack(appearance, side, side, xy, heights(np.arange(slices)), 2, 8, seed=seed)
    true = np.random.default_rng(seed).uniform(0.15 * (slices - 1), 0.85 * (slices - 1), (24, len(xy)))
    params = bt.simulate.model_params(**sf.APPEARANCES[appearance])
    frames = np.stack([sf.frame(params, side, side, xy, heights(true[k]), 8, 500 + k) for k in range(len(true))])
    return Field(xy, stack, step, pixel, frames, true)


def truth_rms(cal, tables, f):
    """Every bead's Z RMS (nm) against the truth with the given tables, in the truth's order."""
    order = [int(np.argmin(np.hypot(*(f.xy - p).T))) for p in cal.positions]
    side = f.frames.shape[1]
    with bt.Session(tables, side, side, cal.cross, 1) as s:
        z = np.stack([s.track(frame[None], cal.positions[:, 0], cal.positions[:, 1])[2][0] for frame in f.frames])
    return np.sqrt(np.nanmean((cal.z_slices(z) - f.true[:, order]) ** 2, axis=0)) * f.step


def both_lookups(cal, f):
    """The calibration's band rebuilt into tables of each lookup."""
    rough = cal.positions[:, 0], cal.positions[:, 1]
    Real, amplitudes, corkscrews = C._tables(f.stack, rough, cal.smoothed, cal.cross, cal.crossthickness,
                                             cal.forgetradius, cal.bandpass, cal.rows_per_slice)
    phase = C._bead_tables(Real, amplitudes, corkscrews, cal.bandpass, cal.forgetradius)
    return bt.tables.each_lookup(phase)


# Appearance, slices, step (nm), the lookup every bead should take, and the largest ratio of its
# Z RMS to the other lookup's: the sphere's stack passes through the heights above focus where
# its mean phase turns back; the ringed beads' phases turn steadily.
CASES = {"sphere beads in 200 nm steps": ("sphere", 30, 200.0, "distance", 0.7),
         "ringed beads in 50 nm steps": ("ringed", 40, 50.0, "phase", 0.9)}


@pytest.mark.parametrize("name", list(CASES))
def test_each_bead_takes_the_lookup_that_tracks_it_better(name):
    appearance, slices, step, lookup, ratio = CASES[name]
    f = field(appearance, slices, step, seed=4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cal = bt.Calibration.from_stack(f.stack, step, f.pixel)
    assert list(cal.lookup) == [lookup] * cal.beads
    phase, distance = both_lookups(cal, f)
    chosen, other = (distance, phase) if lookup == "distance" else (phase, distance)
    rms_chosen, rms_other = truth_rms(cal, chosen, f), truth_rms(cal, other, f)
    np.testing.assert_array_equal(truth_rms(cal, cal.tables(), f), rms_chosen)
    assert np.median(rms_chosen) < ratio * np.median(rms_other), (rms_chosen, rms_other)


def test_the_file_keeps_every_beads_lookup_and_reads_without_it(calibration, tmp_path):
    b = int(np.flatnonzero(calibration.lookup == "phase")[0])
    amplitudes = calibration.amplitudes.copy()
    amplitudes[b] = 0
    cal = bt.Calibration(**{**calibration.__dict__, "amplitudes": amplitudes})
    assert cal.lookup[b] == "distance" and (np.delete(cal.lookup, b) == np.delete(calibration.lookup, b)).all()
    p = tmp_path / "c.h5"
    cal.save(p)
    with h5py.File(p) as h:
        assert list(h.attrs["lookup"]) == list(cal.lookup)
    back = bt.Calibration.load(p)
    np.testing.assert_array_equal(back.lookup, cal.lookup)
    np.testing.assert_array_equal(back.amplitudes, amplitudes)
    with h5py.File(p, "a") as h:
        del h.attrs["lookup"]
    np.testing.assert_array_equal(bt.Calibration.load(p).lookup, cal.lookup)
