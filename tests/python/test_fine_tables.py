"""Tables refined along z: a coarse stack calibrated with rows between its slices tracks far
better than one row per slice, Z reaches the user in stack slices and nm, and the factor is
kept by the calibration file (a file without it has one row per slice)."""
import warnings

import h5py
import numpy as np
import pytest

import beadtrack as bt
import synthfields as sf

SIDE, PX, Z0, STEP = 240, 100.0, 2.0, 4.0  # 400 nm steps at 100 nm pixels
SLICES = 7


@pytest.fixture(scope="module")
def coarse():
    xy = sf.positions(2, SIDE, SIDE, 110, 50, seed=4)
    stack = sf.stack("ringed", SIDE, SIDE, xy, Z0 + STEP * np.arange(SLICES), 2, 8, seed=2)
    rng = np.random.default_rng(9)
    s = rng.uniform(1, SLICES - 2, (20, len(xy)))
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, SIDE, SIDE, xy, Z0 + STEP * s[k], 8, 700 + k) for k in range(len(s))])
    return xy, stack, s, frames


def errors_nm(cal, xy, s, frames):
    order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
    with bt.Session(cal.tables(), SIDE, SIDE, cal.cross, len(frames)) as session:
        rows = session.track(frames, cal.positions[:, 0], cal.positions[:, 1])[2]
    np.testing.assert_allclose(cal.z_nm(rows), cal.z_slices(rows) * STEP * PX)
    return cal.z_nm(rows) - s[:, order] * STEP * PX


def test_fine_tables_of_a_coarse_stack_beat_one_row_per_slice(coarse, tmp_path):
    xy, stack, s, frames = coarse
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fine = bt.Calibration.from_stack(stack, STEP * PX, PX)
        plain = bt.Calibration.from_stack(stack, STEP * PX, PX, rows_per_slice=1)
    assert fine.rows_per_slice == 8 and fine.rows == 6 * 8 + 1 and fine.slices == SLICES
    assert fine.flat.shape == (2, SLICES)
    np.testing.assert_array_equal(fine.Real[:, ::8], plain.Real)
    e_fine, e_plain = errors_nm(fine, xy, s, frames), errors_nm(plain, xy, s, frames)
    rms_fine, rms_plain = np.sqrt(np.mean(e_fine ** 2)), np.sqrt(np.nanmean(e_plain ** 2))
    assert np.median(np.abs(e_fine)) < 15 < np.nanmedian(np.abs(e_plain)), (e_fine, e_plain)
    assert rms_fine < 0.4 * rms_plain, (rms_fine, rms_plain)

    path = tmp_path / "fine.h5"
    fine.save(path)
    loaded = bt.Calibration.load(path)
    assert loaded.rows_per_slice == 8 and loaded.slices == SLICES
    np.testing.assert_array_equal(loaded.z_slices([8.0, 12.0]), [1.0, 1.5])
    older = tmp_path / "older.h5"
    plain.save(older)
    with h5py.File(older, "r+") as f:
        del f.attrs["rows_per_slice"]
    assert bt.Calibration.load(older).rows_per_slice == 1
