"""The band-pass chosen by held-out Z error: on beads whose profiles' spectrum peaks at the core,
not at the rings, the chosen band tracks far better than the spectrum's peak, and the held-out
error it reports matches the error against the truth; a band set by hand is kept; a bead with
unusable tables is warned of; the choice is stored and plotted."""
import warnings

import numpy as np
import pytest

import beadtrack as bt
from beadtrack import calibfile
from beadtrack.calibration import CROSS_TRY_NM
import synthfields as sf

SIDE, SLICES, DZ = 300, 24, 1.0  # 100 nm steps at 100 nm pixels


@pytest.fixture(scope="module")
def large_core():
    xy = sf.positions(4, SIDE, SIDE, 110, 50, seed=8)
    stack = sf.stack("large core", SIDE, SIDE, xy, 2.0 + DZ * np.arange(SLICES), 2, 8, seed=6)
    return xy, stack


def truth_errors(cal, xy, count=24):
    """Z errors (nm, frames x beads) on frames at random heights in the middle of the stack."""
    rng = np.random.default_rng(3)
    s = rng.uniform(0.15 * SLICES, 0.85 * SLICES, (count, len(xy)))
    params = bt.simulate.model_params(**sf.APPEARANCES["large core"])
    frames = np.stack([sf.frame(params, SIDE, SIDE, xy, 2.0 + DZ * s[k], 8, 900 + k) for k in range(count)])
    order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
    with bt.Session(cal.tables(), SIDE, SIDE, cal.cross, count) as session:
        z = session.track(frames, cal.positions[:, 0], cal.positions[:, 1])[2]
    return (cal.z_slices(z) - s[:, order]) * cal.slice_step


def test_the_band_chosen_by_held_out_error_beats_the_spectrum_peak(large_core):
    xy, stack = large_core
    cal = bt.Calibration.from_stack(stack, 100, 100)
    assert cal.beads == 4 and cal.band_choice == "held-out"
    assert cal.measured_ring_period > 20  # the spectrum peaks at the core
    assert 3 <= cal.ring_period <= 10  # the rings' band, not the core's
    auto = np.sqrt(np.mean(truth_errors(cal, xy) ** 2, axis=0))
    spectrum = bt.Calibration.from_stack(stack, 100, 100, ring_period=cal.measured_ring_period,
                                         forgetradius=cal.forgetradius)
    at_peak = np.sqrt(np.nanmean(truth_errors(spectrum, xy) ** 2, axis=0))
    assert np.median(auto) < 30 and np.median(at_peak) > 5 * np.median(auto)
    ratio = np.median(cal.heldout_error_nm) / np.median(auto)
    assert 1 / 1.5 < ratio < 1.5, ratio
    # The candidates' scores are those stored, the chosen band the best of them.
    k = int(np.argmin(cal.band_scores_nm))
    assert tuple(cal.band_candidates[k]) == (cal.ring_period, cal.band_halfwidth, cal.forgetradius)


def test_one_frame_per_slice_holds_out_the_odd_slices_then_the_even_ones(large_core):
    _, stack = large_core
    cal = bt.Calibration.from_stack(stack[:, :1], 100, 100)
    np.testing.assert_array_equal(cal.heldout_slice, np.r_[1:SLICES:2, 0:SLICES:2])
    assert np.isfinite(cal.heldout_error_nm).all() and np.median(cal.heldout_error_nm) < 40


def test_a_band_set_by_hand_is_kept_and_still_measured(large_core):
    _, stack = large_core
    cal = bt.Calibration.from_stack(stack, 100, 100, ring_period=5.5, forgetradius=6)
    assert cal.band_choice == "given" and cal.ring_period == 5.5 and cal.forgetradius == 6
    np.testing.assert_array_equal(cal.bandpass, bt.trackcal.ring_band_pass(cal.cross, 5.5))
    assert cal.band_candidates.shape == (1, 3) and np.isfinite(cal.heldout_error_nm).all()


def test_floating_point_stacks_choose_as_their_camera_frames(large_core):
    _, stack = large_core
    a = bt.Calibration.from_stack(stack[:12], 100, 100)
    b = bt.Calibration.from_stack(stack[:12].astype(np.float32) * 3 + 10, 100, 100)
    assert (a.ring_period, a.band_halfwidth, a.forgetradius) == (b.ring_period, b.band_halfwidth, b.forgetradius)


def test_a_bead_without_usable_tables_is_warned_of(large_core):
    xy, stack = large_core
    empty = [(int(x), int(y)) for x, y in np.round(xy)] + [(SIDE // 2, SIDE // 2)]
    far = np.min(np.hypot(*(xy - (SIDE // 2, SIDE // 2)).T))
    assert far > 64, "the empty spot must lie away from every bead"
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        cal = bt.Calibration.from_stack(stack, 100, 100, positions=empty)
    messages = [str(m.message) for m in w]
    assert any(f"bead 4 at ({SIDE // 2}, {SIDE // 2})" in m for m in messages), messages
    assert not any(f"bead {b} at" in m for b in range(4) for m in messages), messages
    assert cal.band_warnings() == messages


def test_the_choice_is_stored_plotted_and_older_files_still_load(large_core, tmp_path):
    import h5py
    from beadtrack.plots import plot_heldout
    _, stack = large_core
    cal = bt.Calibration.from_stack(stack[:12], 100, 100)
    cal.save(tmp_path / "c.h5")
    back = bt.Calibration.load(tmp_path / "c.h5")
    for k in (*calibfile.CHOICE_SCALARS, *calibfile.CHOICE_ARRAYS):
        np.testing.assert_array_equal(getattr(back, k), getattr(cal, k), err_msg=k)
    plot_heldout(back, tmp_path / "heldout.png", bead=1)
    assert (tmp_path / "heldout.png").read_bytes()[:4] == b"\x89PNG"
    with h5py.File(tmp_path / "c.h5", "a") as f:
        assert f.attrs["format_version"] == 1
        for k in calibfile.CHOICE_SCALARS:
            del f.attrs[k], f.attrs[k + "_unit"]
        for k in calibfile.CHOICE_ARRAYS:
            del f[k]
    old = bt.Calibration.load(tmp_path / "c.h5")
    assert old.band_choice is None and old.heldout_z is None and old.band_warnings() == []
    np.testing.assert_array_equal(old.bandpass, cal.bandpass)


@pytest.mark.parametrize("xy, crosses", [
    ([(100, 100), (250, 100)], [64, 96, 128]),   # 150 px apart, 100 px from the edges
    ([(100, 100), (200, 100)], [64, 96]),        # 100 px apart: a cross of 128 reaches the other bead
    ([(60, 100), (250, 100)], [64, 96]),         # 60 px from an edge
    ([(65, 100), (250, 100)], [64, 96]),         # a cross of 128 would leave 1 px, not 2
    ([(40, 100)], [64]),                         # 40 px from an edge: only the smallest
], ids=["sparse", "neighbour", "edge", "margin", "near edge"])
def test_the_crosses_tried_fit_every_bead(xy, crosses):
    from beadtrack.calibration import _fitting_crosses
    x, y = np.array(xy).T
    assert _fitting_crosses((x, y), 300, 400) == crosses


def test_a_given_cross_is_kept_and_a_fine_result_tries_no_larger_one(large_core, monkeypatch):
    from beadtrack import calibration
    xy, stack = large_core
    tried = []
    choice_at = calibration._choice_at
    monkeypatch.setattr(calibration, "_choice_at", lambda *a: tried.append(a[3]) or choice_at(*a))
    assert bt.Calibration.from_stack(stack[:12], 100, 100, cross=80).cross == 80 and tried == [80]
    # 15 nm steps of the ringed beads: Z within a few nm at cross 64, where 96 would fit too.
    fine = sf.stack("ringed", SIDE, SIDE, xy, 2.0 + 0.15 * np.arange(SLICES), 2, 8, seed=6)
    tried.clear()
    cal = bt.Calibration.from_stack(fine, 15, 100)
    assert cal.cross == 64 and tried == [64] and np.median(cal.heldout_error_nm) < CROSS_TRY_NM


def test_beads_far_from_focus_get_a_cross_that_holds_their_rings():
    # 15 um above focus the hologram's first rings lie beyond the 32 px that cross 64 sees.
    xy, side = np.array([(90.0, 100.0), (250.0, 105.0)]), (200, 340)
    stack = sf.stack("ringed", *side, xy, 150.0 + 2.0 * np.arange(16), 2, 8, seed=4)
    s = np.random.default_rng(2).uniform(2, 13, (12, 2))
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, *side, xy, 150.0 + 2.0 * s[k], 8, 500 + k) for k in range(12)])

    def rms_nm(cal):
        # A frame whose Z was not measured counts as lost: an RMS over the few measured ones
        # would praise a cross that measures almost nothing.
        order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
        with bt.Session(cal.tables(), *side, cal.cross, len(frames)) as session:
            z = session.track(frames, cal.positions[:, 0], cal.positions[:, 1])[2]
        e = (cal.z_slices(z) - s[:, order]) * cal.slice_step
        return np.sqrt(np.mean(np.where(np.isnan(e), np.inf, e ** 2)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        small, chosen = (bt.Calibration.from_stack(stack, 200, 100, cross=c) for c in (64, None))
    assert chosen.cross > 64
    assert rms_nm(chosen) < 0.5 * rms_nm(small)
