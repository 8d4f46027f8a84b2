"""Tables refined along z: a coarse stack calibrated with rows between its slices tracks far
better than one row per slice, Z reaches the user in stack slices and nm, and the factor is
kept by the calibration file (a file without it has one row per slice)."""
import warnings

import h5py
import numpy as np
import pytest

import beadtrack as bt
import synthfields as sf
from beadtrack.bandchoice import between_error
from beadtrack.calibration import _bead_tables, _tables
from beadtrack.tables import by_lookup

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
    one_row = [bt.trackcal.build_tables_at(stack, *fine.positions[b], fine.cross, 1, fine.forgetradius, fine.bandpass,
                                           *fine.smoothed[b].T)[0] for b in range(fine.beads)]
    np.testing.assert_array_equal(fine.Real[:, ::8], one_row)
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


def test_radii_turning_near_half_a_cycle_between_slices_weigh_nothing_between_them():
    # 3 slices, 2 rows per slice, 8 radii: radii 5-7 turn by 2.5 rad from slice 0 to 1, the
    # others by 0.5 rad a step; from slice 1 to 2 five of the eight turn by 3 rad, too many to
    # leave out, so that rows 3 and 4 keep all.
    turn = np.array([[0.5] * 5 + [2.5] * 3, [0.5] * 3 + [3.0] * 5])
    slices = np.exp(1j * np.concatenate([np.zeros((1, 8)), np.cumsum(turn, axis=0)]))
    fine = np.repeat(slices, 2, axis=0)[:5]  # only rows 0, 2 and 4 (the slices) are read
    expected = np.zeros((5, 8), bool)
    expected[:2, 5:] = True
    np.testing.assert_array_equal(bt.calibration.aliased_radii(fine, 2), expected)


def test_aliased_radii_of_fine_tables_carry_no_weight_and_cut_the_error():
    # 400 nm steps from 2 to 5.2 um above focus, where the outer radii turn by up to 2.5 rad
    # from slice to slice.
    z0, slices = 20.0, 9
    xy = sf.positions(2, SIDE, SIDE, 110, 50, seed=4)
    stack = sf.stack("ringed", SIDE, SIDE, xy, z0 + STEP * np.arange(slices), 2, 8, seed=2)
    s = np.random.default_rng(9).uniform(0.1 * (slices - 1), 0.9 * (slices - 1), (30, len(xy)))
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, SIDE, SIDE, xy, z0 + STEP * s[k], 8, 700 + k) for k in range(len(s))])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cal = bt.Calibration.from_stack(stack, STEP * PX, PX)
    aliased = np.stack([bt.calibration.aliased_radii(c, cal.rows_per_slice) for c in cal.corkscrews])
    assert 0.02 < aliased.mean() < 0.5
    assert (cal.amplitudes[aliased] == 0).all() and (cal.amplitudes[~aliased] > 0).all()
    weighted = bt.Calibration(**{**cal.__dict__, "amplitudes": np.stack([
        bt.trackcal.build_tables_at(stack, *cal.positions[b], cal.cross, 1, cal.forgetradius, cal.bandpass,
                                    *cal.smoothed[b].T, cal.rows_per_slice)[1] for b in range(cal.beads)])})
    rms = [np.sqrt(np.mean(errors_nm(c, xy, s, frames) ** 2)) for c in (cal, weighted)]
    assert rms[0] < 0.85 * rms[1], rms


def test_rows_per_slice_are_chosen_by_held_out_error_and_fine_rows_can_lose():
    # Sphere beads in 400 nm steps through focus: their profiles change so little from slice
    # to slice that the best-matching row is less sure than a slice, and the two rows either
    # side that the lookup compares phases with no longer hold the height. One row per slice
    # is chosen, with Z from the distances, and tracks about as well as the finest rows (one
    # row by the phases tracks these beads 4 to 20 times worse).
    side, slices, step, px = 240, 13, 400.0, sf.PIXEL_NM["sphere"]
    xy = sf.positions(3, side, side, 100, 45, seed=4)
    heights = lambda s: -9.6 + step / px * np.asarray(s)  # noqa: E731
    stack = sf.stack("sphere", side, side, xy, heights(np.arange(slices)), 2, 8, seed=3)
    s = np.random.default_rng(9).uniform(0.1 * (slices - 1), 0.9 * (slices - 1), (30, len(xy)))
    params = bt.simulate.model_params(model="sphere")
    frames = np.stack([sf.frame(params, side, side, xy, heights(s[k]), 8, 700 + k) for k in range(len(s))])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        chosen = bt.Calibration.from_stack(stack, step, px)
        finest = bt.Calibration.from_stack(stack, step, px, rows_per_slice=8)
    assert chosen.rows_per_slice == 1 and finest.rows_per_slice == 8
    assert (chosen.lookup == "distance").all() and (finest.lookup == "phase").all()
    rms = []
    for cal in (chosen, finest):
        order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
        with bt.Session(cal.tables(), side, side, cal.cross, 1) as session:
            z = np.stack([session.track(f[None], cal.positions[:, 0], cal.positions[:, 1])[2][0] for f in frames])
        rms.append(np.sqrt(np.nanmean((cal.z_nm(z) - s[:, order] * step) ** 2)))
    assert rms[0] < 1.25 * rms[1], rms


def test_the_error_between_slices_ranks_tables_as_the_truth_does_and_exceeds_the_fine_ones(coarse):
    # Fine tables track frames between slices far better than one row per slice, which
    # held-out frames at the slices' own heights cannot show; the error of a left-out slice's
    # frames, interpolated across a gap of two steps, errs high.
    xy, stack, s, frames = coarse
    measured = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for rows in (1, 8):
            cal = bt.Calibration.from_stack(stack, STEP * PX, PX, cross=64, rows_per_slice=rows)
            rough = cal.positions[:, 0], cal.positions[:, 1]

            def build(part, centres, r):
                tables = _bead_tables(*_tables(part, rough, centres, cal.cross, 1, cal.forgetradius, cal.bandpass, r),
                                      cal.bandpass, cal.forgetradius)
                return by_lookup(tables, cal.lookup == "distance")
            truth = np.sqrt(np.nanmean(errors_nm(cal, xy, s, frames) ** 2)) / (STEP * PX)
            measured[rows] = truth, between_error(stack, rough, cal.smoothed, cal.cross, 1, rows, build)
    (truth_1, between_1), (truth_8, between_8) = measured[1], measured[8]
    # One row per slice takes Z from the distances here, whose frames midway across the gap lie
    # at the gap's interpolated row: its error between slices comes near its true one.
    assert truth_8 < 0.1 * truth_1 and between_8 < 0.3 * between_1, measured
    assert truth_8 <= between_8 < 0.3, measured
