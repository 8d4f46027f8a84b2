"""Session calls from Python: the frames' statuses and NaN where a bead was not measured, one
session shared by threads, read-only outputs refused, 16-bit frames at an odd address."""
import threading

import numpy as np
import pytest

import beadtrack as bt


def open_session(cal, frames, n, **options):
    return bt.Session(cal.tables(), frames.shape[1], frames.shape[2], cal.cross, n, **options)


def test_frame_status_is_1_where_a_bead_was_measured_and_its_values_are_nan_elsewhere(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:6])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    status = np.ones(cal.beads, np.uint8)
    status[1] = 0
    with open_session(cal, f, len(f)) as s:
        assert s.frame_status is None
        xo, yo, zo = s.track(f, x, y, status)
        fs = s.frame_status
    assert fs.dtype == np.uint8 and fs.shape == (len(f), cal.beads)
    np.testing.assert_array_equal(fs[:, 1], 0)
    np.testing.assert_array_equal(s.status, fs[-1])
    for v in (xo, yo, zo):
        assert np.isnan(v[fs == 0]).all()
        assert np.isfinite(v[fs == 1]).all()
    assert fs[:, 0].all(), "a tracked bead of the simulated recording was lost"


def test_threads_sharing_a_session_take_turns_and_measure_as_one_thread_does(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:20])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    with open_session(cal, f, len(f)) as s:
        expected = np.stack(s.track(f, x, y))
        results, errors = [], []

        def work():
            try:
                for _ in range(10):
                    results.append(np.stack(s.track(f, x, y)))
            except Exception as e:  # noqa: BLE001 - a refusal of the library shows here
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []
    assert len(results) == 40
    for r in results:
        np.testing.assert_array_equal(r, expected)


def test_a_close_while_another_thread_tracks_waits_for_the_track(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:40])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    s = open_session(cal, f, len(f))
    expected = np.stack(s.track(f, x, y))
    tracked, errors = [], []
    started = threading.Event()

    def work():
        try:
            while True:
                started.set()
                tracked.append(np.stack(s.track(f, x, y)))
        except ValueError as e:
            if str(e) != "session is closed":
                errors.append(e)
        except Exception as e:  # noqa: BLE001 - anything else is a fault
            errors.append(e)

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    s.close()
    t.join()
    assert errors == []
    for r in tracked:
        np.testing.assert_array_equal(r, expected)


def test_read_only_outputs_are_refused_by_name(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:2])
    out = tuple(np.zeros((2, cal.beads), np.float32) for _ in range(3))
    out[1].flags.writeable = False
    with open_session(cal, f, 2) as s:
        with pytest.raises(ValueError, match=r"out \(y\) is read-only"):
            s.track(f, cal.positions[:, 0], cal.positions[:, 1], out=out)
    np.testing.assert_array_equal(out[1], 0)


def test_16_bit_frames_at_an_odd_address_give_the_aligned_bits(calibration, frames):
    cal = calibration
    wide = frames[:4].astype(np.uint16)
    buffer = np.zeros(wide.nbytes + 1, np.uint8)
    odd = np.frombuffer(buffer.data, np.uint16, wide.size, offset=1).reshape(wide.shape)
    odd[...] = wide
    assert not odd.flags.aligned
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    with open_session(cal, wide, len(wide), pixelbits=16) as s:
        aligned = np.stack(s.track(wide, x, y))
        np.testing.assert_array_equal(np.stack(s.track(odd, x, y)), aligned)


def test_refine_measures_the_still_beads_of_the_recording_and_refuses_other_values(calibration, frames):
    cal = calibration
    f = np.ascontiguousarray(frames[:6])
    x, y = cal.positions[:, 0], cal.positions[:, 1]
    results = {}
    for refine in (False, True):
        with open_session(cal, f, len(f), refine=refine) as s:
            results[refine] = s.track(f, x, y, np.ones(cal.beads, np.uint8)), s.frame_status.copy()
    (plain, plain_status), (refined, refined_status) = results[False], results[True]
    np.testing.assert_array_equal(refined_status, plain_status)
    for a, b in zip(plain, refined):
        np.testing.assert_allclose(b, a, atol=0.2, equal_nan=True)
    with pytest.raises(ValueError, match="refine must be"):
        open_session(cal, f, len(f), refine=2)
