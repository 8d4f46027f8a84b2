"""Every bad input raises ValueError naming the argument, before anything reaches a library."""
import numpy as np
import pytest

import beadtrack as bt
from beadtrack import exports, trackcal
from beadtrack.tables import BeadTables

CROSS = 64


def tables(slices=20, forget=6, radii=None, dtype=np.float32, band=CROSS - 1):
    radii = CROSS // 2 - forget if radii is None else radii
    rng = np.random.default_rng(1)
    return BeadTables(rng.random((slices, radii)).astype(dtype), np.ones((slices, radii), np.float32),
                      (rng.random((slices, radii)) + 0j).astype(np.complex64), np.ones(band, np.float32), forget)


def good_frames(n=2, rows=128, cols=160, dtype=np.uint8):
    return np.full((n, rows, cols), 100, dtype)


def session(**kw):
    args = dict(tables=[tables()], rows=128, cols=160, cross=CROSS, maxframes=4)
    args.update(kw)
    return bt.Session(**args)


SESSION_OPEN_CASES = [
    ({"rows": 0}, "rows"),
    ({"cols": 2.5}, "cols"),
    ({"cross": 3}, "cross"),
    ({"maxframes": 0}, "maxframes"),
    ({"pixelbits": 12}, "pixelbits"),
    ({"lateral": "qi"}, "lateral"),
    ({"crossthickness": 0}, "crossthickness"),
    ({"threadsperblock": -1}, "threadsperblock"),
    ({"tables": []}, "tables"),
    ({"tables": [tables(radii=10)]}, "tables[0].amplitudes"),
    ({"tables": [tables(slices=0)]}, "tables[0].Real"),
    ({"tables": [tables(dtype=np.float64)]}, "tables[0].Real"),
    ({"tables": [tables(band=10)]}, "tables[0].cosband"),
    ({"tables": [tables(forget=40, radii=26)]}, "tables[0].forgetradius"),
    ({"tables": [tables(), "tables"]}, "tables[1]"),
]


@pytest.mark.parametrize("change,name", SESSION_OPEN_CASES)
def test_session_open_refuses(change, name):
    with pytest.raises(ValueError, match=rf"^{name.replace('[', '.').replace(']', '.')}"):
        session(**change)


def test_nan_tables_are_refused():
    t = tables()
    t.Real[0, 0] = np.nan
    with pytest.raises(ValueError, match=r"tables.0..Real: Real holds a value that is not finite \(row 0, column 0\)"):
        session(tables=[t])


TRACK_CASES = [
    (lambda: good_frames(dtype=np.uint16), {}, "frames must be of dtype uint8"),
    (lambda: good_frames().astype(np.float32), {}, "frames must be of dtype uint8"),
    (lambda: good_frames()[0], {}, "frames must have 3 dimensions"),
    (lambda: good_frames(rows=100), {}, "frames must be 128 x 160"),
    (lambda: good_frames(n=5), {}, "frames must hold 1 .. 4 frames"),
    (lambda: good_frames(cols=320)[:, :, ::2], {}, "frames must have packed columns"),
    (lambda: np.ascontiguousarray(good_frames().transpose(1, 0, 2)).transpose(1, 0, 2), {}, "frames must have rows of one pitch"),
    (lambda: [[1]], {}, "frames must be a numpy array"),
    (good_frames, {"x": [10], "y": [64]}, r"x\[0\] = 10 puts bead 0's cross outside the image"),
    (good_frames, {"x": [80], "y": [100]}, r"y\[0\] = 100 puts bead 0's cross outside"),
    (good_frames, {"x": [80, 81], "y": [64, 64]}, "x must hold 1 positions"),
    (good_frames, {"x": [80.5], "y": [64]}, "x must hold whole pixel positions"),
    (good_frames, {"x": [80], "y": [64], "status": [1, 1]}, "status must hold 1 values"),
]


@pytest.mark.parametrize("frames,kw,message", TRACK_CASES)
def test_session_track_refuses(frames, kw, message):
    with session() as s:
        args = {"x": [80], "y": [64]}
        args.update(kw)
        with pytest.raises(ValueError, match=message):
            s.track(frames(), **args)


def test_a_closed_session_is_refused():
    s = session()
    s.close()
    with pytest.raises(ValueError, match="session is closed"):
        s.track(good_frames(), [80], [64])


EXPORT_CASES = [
    (lambda: exports.vandrel(good_frames(dtype=np.uint16), [80], [64], [tables()], CROSS), "images must be of dtype uint8"),
    (lambda: exports.vandrel(good_frames(), [80], [64, 64], [tables()], CROSS), "y must hold 1 positions"),
    (lambda: exports.vandrel(good_frames(), [80], [64], [tables(), tables()], CROSS), "tables must hold 1 BeadTables"),
    (lambda: exports.vandrel(good_frames(), [80], [64], [tables()], CROSS, imagesperblock=-1), "imagesperblock"),
    (lambda: exports.vandrel(good_frames(), [159], [64], [tables()], CROSS), r"x\[0\] = 159"),
    (lambda: exports.calibration(good_frames(), 80, 64, CROSS), "image must have 2 dimensions"),
    (lambda: exports.calibration(good_frames()[0], 8, 64, CROSS), r"x\[0\] = 8"),
    (lambda: exports.calibration(good_frames()[0].astype(np.int8), 80, 64, CROSS), "image must be of dtype"),
    (lambda: exports.radial_profile(good_frames()[0], "a", 64, CROSS), "x must be a number"),
    (lambda: exports.radial_profile(good_frames()[0], 80, 64, 4), "cross must be at least 5"),
    (lambda: exports.kestrum(good_frames()[0], 80, 64, {"Real": 1}, CROSS), "tables must be a dict with"),
    (lambda: exports.kestrum(good_frames()[0], 80, 64, {"Real": np.zeros((5, 3)), "amplitudes": np.zeros((5, 26)),
                                                       "corkscrews": np.zeros((5, 26), complex), "bandpass": np.zeros(63),
                                                       "forgetradius": 6}, CROSS), r"tables\['Real'\] must be slices x 26"),
    (lambda: trackcal.build_tables(good_frames()[0], 80, 64, CROSS, 1, 6, np.zeros(63)), "stack must have 4 dimensions"),
    (lambda: trackcal.build_tables(good_frames()[:, None], 80, 64, CROSS, 1, 6, np.zeros(10)), "bandpass must hold"),
    (lambda: trackcal.build_tables(good_frames()[:, None], 80, 64, CROSS, 1, 6, np.zeros(63), "other"), "tracker"),
    (lambda: trackcal.ring_band_pass(CROSS, -1), "wavelength must be a positive"),
    (lambda: bt.Calibration.from_stack(good_frames(n=9), 15, 100, frames_per_slice=2), "not a multiple of frames_per_slice"),
    (lambda: bt.Calibration.from_stack(good_frames(n=4), 15, 100, positions=[(80, 64)]), "stack must hold at least 5 slices"),
    (lambda: bt.Calibration.from_stack(good_frames(n=6), 0, 100, positions=[(80, 64)]), "slice_step must be a positive"),
    (lambda: bt.Calibration.from_stack(good_frames(n=6), 15, 100, positions=[(8, 64)]), r"positions \(x\)\[0\]"),
    (lambda: bt.Calibration.from_stack(good_frames(n=6), 15, 100, positions=[80, 64]), "positions must be beads x 2"),
    (lambda: bt.find_beads(np.zeros(100)), "image must be a 2-D numpy array"),
    (lambda: bt.find_beads(np.zeros((100, 100)), cross=2), "cross must be at least 5"),
]


@pytest.mark.parametrize("call,message", EXPORT_CASES, ids=[m for _c, m in EXPORT_CASES])
def test_exports_and_builders_refuse(call, message):
    with pytest.raises(ValueError, match=message):
        call()
