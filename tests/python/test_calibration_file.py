"""The calibration file: a round trip keeps everything; tables stored in double precision load in
single; a future format version is refused (hostile files: test_hostile_files.py)."""
import h5py
import numpy as np
import pytest

import beadtrack as bt
from beadtrack import calibfile


def test_round_trip_keeps_every_field(calibration, tmp_path):
    p = tmp_path / "c.h5"
    calibration.save(p)
    back = bt.Calibration.load(p)
    for k in calibfile.ARRAYS:
        a, b = getattr(calibration, k), getattr(back, k)
        assert a.dtype == b.dtype, k
        np.testing.assert_array_equal(a, b, err_msg=k)
    for k in calibfile.SCALARS:
        assert getattr(back, k) == getattr(calibration, k), k
    with h5py.File(p) as f:
        assert f.attrs["format_version"] == 1
        assert "description" in f["Real"].attrs and f.attrs["pixel_size_unit"] == "nm"
    # Tables from the file track as the ones in memory.
    t0, t1 = calibration.bead_tables(0), back.bead_tables(0)
    np.testing.assert_array_equal(t0.corkscrews, t1.corkscrews)


def test_tables_stored_in_double_precision_load_in_the_trackers_precision(calibration, tmp_path):
    p = tmp_path / "double.h5"
    calibration.save(p)
    with h5py.File(p, "a") as f:
        for k in ("Real", "amplitudes", "corkscrews"):
            a = f[k][()].astype(np.complex128 if k == "corkscrews" else np.float64)
            del f[k]
            f[k] = a
    back = bt.Calibration.load(p)
    for k in ("Real", "amplitudes", "corkscrews"):
        assert getattr(back, k).dtype == getattr(calibration, k).dtype, k
        np.testing.assert_array_equal(getattr(back, k), getattr(calibration, k), err_msg=k)
    back.bead_tables(0).check(calibration.cross)


def test_a_future_format_version_is_refused_with_a_clear_message(calibration, tmp_path):
    p = tmp_path / "future.h5"
    calibration.save(p)
    with h5py.File(p, "a") as f:
        f.attrs["format_version"] = 2
    with pytest.raises(bt.FormatError, match="format version 2, newer than version 1 .*update beadtrack"):
        bt.Calibration.load(p)


def test_a_file_of_another_kind_is_refused(tmp_path):
    p = tmp_path / "other.h5"
    with h5py.File(p, "w") as f:
        f["x"] = 1
    with pytest.raises(bt.FormatError, match="not a beadtrack calibration file"):
        bt.Calibration.load(p)


def test_the_calibration_measured_the_ring_frequency_and_flags_flat_ranges(calibration):
    # The model's rings have a spacing of 5 px far out and wider near the centre; the band
    # itself is the one whose held-out Z error is smallest.
    assert 4.5 < calibration.measured_ring_period < 6.5
    assert not calibration.ring_period_overridden and calibration.band_choice == "held-out"
    assert calibration.flat.shape == (calibration.beads, calibration.slices)
    flat = bt.calibration.flat_slices(np.repeat(calibration.corkscrews[0][:1], 10, 0))
    assert flat.all()  # profiles that never change give no Z anywhere
    cork = calibration.corkscrews[0].copy()
    cork[40:60] = cork[40]  # profiles that stop changing: flagged
    ranges = bt.calibration.ranges(bt.calibration.flat_slices(cork))
    assert any(a <= 41 and b >= 58 for a, b in ranges)
    # The smoothed centres stay close to the measured ones.
    assert np.abs(calibration.centres - calibration.smoothed).max() < 0.5


def test_an_override_of_the_ring_period_is_kept(simulated, calibration):
    stack = bt.read_stack(simulated / "zstack.tif")
    cal = bt.Calibration.from_stack(stack[:40], 15, 100, positions=[(x, y) for x, y in
                                    bt.Calibration.load(simulated / "calibration.h5").positions[:1]],
                                    frames_per_slice=2, ring_period=6.0)
    assert cal.ring_period == 6.0 and cal.ring_period_overridden
    np.testing.assert_array_equal(cal.bandpass, bt.trackcal.ring_band_pass(64, 6.0))


def test_tables_at_given_centres_are_the_measured_build_at_the_measured_centres(simulated, calibration):
    stack = bt.read_stack(simulated / "zstack.tif")
    stack = stack.reshape(-1, 2, *stack.shape[1:])
    x, y = (int(v) for v in calibration.positions[0])
    args = (stack, x, y, 64, 1, calibration.forgetradius, calibration.bandpass)
    real, amp, cork, xc, yc = bt.trackcal.build_tables(*args)
    at_real, at_amp, at_cork = bt.trackcal.build_tables_at(*args, xc, yc)
    # The same profiles up to the centre's rounding to single precision.
    np.testing.assert_allclose(at_cork, cork, atol=2e-3 * np.abs(cork).max())
    # The calibration's tables are those around the smoothed centres.
    sm_real, _, _ = bt.trackcal.build_tables_at(*args, calibration.smoothed[0, :, 0], calibration.smoothed[0, :, 1])
    np.testing.assert_array_equal(sm_real, calibration.Real[0])
    assert not np.array_equal(sm_real, real)
    far = xc.copy()
    far[7] = x + 40
    with pytest.raises(ValueError, match="given centre of slice 7"):
        bt.trackcal.build_tables_at(*args, far, yc)
    with pytest.raises(ValueError, match="xcentre must hold"):
        bt.trackcal.build_tables_at(*args, xc[:5], yc)
