"""A slice where one bead cannot be measured costs that bead's slice, not the calibration: the
bead keeps its tables with that slice's centre NaN and a warning naming it, or is left out with a
warning when too few slices are left; the other beads' tables are those of a clean stack."""
import warnings

import numpy as np
import pytest

import beadtrack as bt
import synthfields as sf

SIDE, SLICES = 300, 12


@pytest.fixture(scope="module")
def clean():
    xy = np.round(sf.positions(3, SIDE, SIDE, 110, 50, seed=8))
    return xy, sf.stack("ringed", SIDE, SIDE, xy, 2.0 + np.arange(SLICES), 1, 8, seed=6)


def calibrate(stack, xy):
    """Calibration at a fixed band, so that every bead's tables depend on its own slices only."""
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        cal = bt.Calibration.from_stack(stack, 100, 100, positions=xy, ring_period=5.0, forgetradius=6)
    return cal, [str(m.message) for m in w]


def blanked(stack, xy, slices):
    """The stack with bead 0's window flat grey in the given slices: nothing there to measure."""
    x, y = xy[0].astype(int)
    out = stack.copy()
    out[slices, :, y - 40:y + 41, x - 40:x + 41] = 100
    return out


@pytest.mark.parametrize("bad, kept", [([5], True), ([0, 2, 4, 5, 6, 8, 10], False)], ids=["one slice", "most"])
def test_a_bead_unmeasurable_in_some_slices_costs_only_itself(clean, tmp_path, bad, kept):
    xy, stack = clean
    good, _ = calibrate(stack, xy)
    cal, messages = calibrate(blanked(stack, xy, bad), xy)
    x, y = xy[0].astype(int)
    ours = [m for m in messages if f"bead at ({x}, {y}): centre not measured" in m]
    assert len(ours) == 1 and f"(slice {bad[0]}: the bead could not be measured" in ours[0], messages
    assert ("refused" in ours[0]) != kept
    others = slice(1, None) if kept else slice(0, None)
    np.testing.assert_array_equal(cal.Real[others], good.Real[1:])
    np.testing.assert_array_equal(cal.centres[others], good.centres[1:])
    assert cal.beads == (3 if kept else 2)
    if kept:
        unmeasured = np.isnan(cal.centres[0]).any(axis=1)
        np.testing.assert_array_equal(np.nonzero(unmeasured)[0], bad)
        assert np.isfinite(cal.smoothed).all() and np.isfinite(cal.Real).all()
        cal.save(tmp_path / "c.h5")
        np.testing.assert_array_equal(bt.Calibration.load(tmp_path / "c.h5").centres, cal.centres)


def test_a_stack_where_no_bead_can_be_measured_is_refused(clean):
    xy, stack = clean
    flat = np.full_like(stack, 100)
    with pytest.raises(ValueError, match="no bead could be calibrated"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bt.Calibration.from_stack(flat, 100, 100, positions=xy, ring_period=5.0, forgetradius=6)
