"""Tracking a recording chunk by chunk through a follow-mode session into a tracks file that is
written as the run goes: interrupted, it holds every frame tracked so far and says it is
incomplete, and a later run resumes it from there to the same file an uninterrupted run
writes. Drift is corrected by reference beads when the frames are in."""
import contextlib
import hashlib
import os
import signal
import threading
import time

import numpy as np

from . import _check, drift
from .calibration import Calibration
from .outputs import check_outputs, partial_path, remove_quietly
from .recording import Recording
from .session import LATERAL_METHODS, Session
from .tracksfile import AXES, COLUMNS, Tracks, TracksWriter, blocks, measured_columns, open_tracks, progress, write_csv

__all__ = ["COLUMNS", "Tracks", "TrackingInterrupted", "track_recording", "resume_tracking", "write_csv"]


class TrackingInterrupted(RuntimeError):
    """A run stopped by SIGINT or SIGTERM after the chunk in hand was written: `path` holds
    frames 0 .. frames_done - 1 of `frames` and is marked incomplete."""

    def __init__(self, signum, path, frames_done, frames):
        self.signum, self.path, self.frames_done, self.frames = signum, path, frames_done, frames
        super().__init__(f"interrupted by {signal.Signals(signum).name} after {frames_done} of {frames} frames: "
                         f"{path} holds them and is marked incomplete (continue with track --resume)")


class _StopSignals:
    """While a run tracks on the main thread, SIGINT and SIGTERM only ask it to stop once the
    chunk in hand is written, so that no write is cut in half."""

    def __init__(self):
        self.signum = None
        self._saved = {}

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for s in (signal.SIGINT, signal.SIGTERM):
                self._saved[s] = signal.signal(s, self._ask)
        return self

    def _ask(self, signum, _frame):
        self.signum = signum

    def __exit__(self, *exc):
        for s, handler in self._saved.items():
            signal.signal(s, handler)


def calibration_digest(cal):
    """A digest of what a calibration gives the tracker, to tell on resume that it is the same."""
    h = hashlib.sha256()
    for k in ("Real", "amplitudes", "corkscrews", "bandpass", "positions"):
        h.update(np.ascontiguousarray(getattr(cal, k)).tobytes())
    h.update(repr([float(cal.pixel_size), float(cal.slice_step), float(cal.focal_shift), int(cal.cross),
                   int(cal.crossthickness), int(cal.forgetradius)]).encode())
    return h.hexdigest()


def _positions_for(calibration, beads):
    """Rough positions and the calibration bead of each: the calibration's beads by default,
    else each given (x, y) mapped to the nearest calibration bead within cross / 2."""
    if beads is None:
        return calibration.positions[:, 0].copy(), calibration.positions[:, 1].copy(), list(range(calibration.beads))
    p = np.asarray(beads, np.float64)
    if p.ndim != 2 or p.shape[1] != 2 or p.shape[0] < 1:
        raise ValueError(f"beads must be beads x 2 (x, y), not shape {p.shape}")
    index = []
    for b, (x, y) in enumerate(p):
        d = np.hypot(calibration.positions[:, 0] - x, calibration.positions[:, 1] - y)
        k = int(np.argmin(d))
        if d[k] > calibration.cross / 2:
            raise ValueError(f"beads[{b}] at ({x:g}, {y:g}) has no calibrated bead within {calibration.cross // 2} px")
        index.append(k)
    return (_check.positions("beads (x)", np.round(p[:, 0])), _check.positions("beads (y)", np.round(p[:, 1])),
            index)


def _reference_choice(reference, beads):
    """"auto", "none" or the bead indices as text, as the file records how references are chosen."""
    if reference == "auto":
        return "auto"
    if reference is None:
        return "none"
    if isinstance(reference, (str, bytes)) or not hasattr(reference, "__iter__"):
        raise ValueError(f"reference must be 'auto', None or a list of bead indices, not {reference!r}")
    return ",".join(str(_check.integer("reference", r, 0, beads - 1)) for r in reference)


def _frame_rate(rec, frame_rate):
    """(frames per second or None, where it came from): the caller's, else the recording's."""
    if frame_rate is not None:
        return _check.number("frame_rate", frame_rate, positive=True), "given"
    if rec.frame_interval:
        return 1.0 / rec.frame_interval, rec.frame_interval_source
    return None, None


class _Run:
    """What a run needs: the recording, calibration, session settings and the file's attributes."""

    def __init__(self, rec, cal, settings):
        self.rec, self.cal, self.s = rec, cal, settings
        self.nb, self.nf = len(settings["calibration_beads"]), rec.frames

    def session(self):
        tables = self.cal.tables()
        chunk = min(self.s["chunk"], self.nf)
        return Session([tables[k] for k in self.s["calibration_beads"]], self.rec.rows, self.rec.cols,
                       self.cal.cross, chunk, pixelbits=8 * self.rec.dtype.itemsize,
                       crossthickness=self.cal.crossthickness, follow=bool(self.s["follow"]),
                       lateral=self.s["lateral"], refine=bool(self.s["refine"]))

    def attrs(self):
        rate = self.s["frame_rate"]
        return {"frames": self.nf, "beads": self.nb, "frame_rate": rate if rate else np.nan,
                "time_unit": "s" if rate else "frame", "pixel_size_nm": self.cal.pixel_size,
                "slice_step_nm": self.cal.slice_step, "focal_shift": self.cal.focal_shift,
                "recording": str(self.rec.path), "recording_shape": np.array([self.nf, self.rec.rows, self.rec.cols]),
                **{k: v for k, v in self.s.items() if k != "frame_rate"}}


def _settings(rec, cal, beads, chunk, frame_rate, reference, reference_count, follow, lateral):
    x, y, index = _positions_for(cal, beads)
    _check.beads_inside(x, y, rec.rows, rec.cols, cal.cross, "beads (x)", "beads (y)")
    rate, source = _frame_rate(rec, frame_rate)
    return {"calibration_beads": np.asarray(index, np.int32), "start_x": x, "start_y": y,
            "chunk": _check.integer("chunk", chunk, 1), "frame_rate": rate, "frame_rate_source": source or "none",
            "reference_choice": _reference_choice(reference, len(index)),
            "reference_count": _check.integer("reference_count", reference_count, 1),
            "follow": int(bool(follow)), "refine": int(bool(follow)), "lateral": lateral,
            "calibration_digest": calibration_digest(cal)}


def _open_inputs(owned, recording, calibration):
    cal = calibration if isinstance(calibration, Calibration) else Calibration.load(calibration)
    rec = recording if isinstance(recording, Recording) else owned.enter_context(Recording(recording))
    if rec.dtype not in (np.dtype(np.uint8), np.dtype(np.uint16)):
        raise ValueError(f"recording must hold 8- or 16-bit unsigned pixels, not {rec.dtype}")
    if rec.frames < 1:
        raise ValueError(f"recording {rec.path} holds no complete frame")
    return rec, cal


def _inputs_named(recording, calibration):
    """The input files among a run's arguments, by name."""
    recording = recording.path if isinstance(recording, Recording) else recording
    return [(n, p) for n, p in (("recording", recording), ("calibration", calibration))
            if isinstance(p, (str, os.PathLike))]


def track_recording(recording, calibration, output, beads=None, chunk=100, progress=True, frame_rate=None,
                    reference="auto", reference_count=2, csv=None, follow=True, timings=None, lateral="crossarm",
                    overwrite=False):
    """Tracks every frame of `recording` (a TIFF path or a Recording) with `calibration` (a
    Calibration or the path of its file) into the HDF5 file `output`, `chunk` frames per call
    of a follow-mode session, memory bounded by the chunk. reference: "auto" (propose the
    `reference_count` beads of smallest excursion), None (no drift correction) or a list of
    bead indices. lateral: how X and Y are measured, "crossarm" or "quadrant" (see Session).
    frame_rate: frames per second, by default the recording's; without either, time is in
    frames. An existing output (or csv) is replaced only with overwrite=True, and only by a
    complete run; SIGINT or SIGTERM stop the run after the chunk in hand and raise
    TrackingInterrupted, the file holding every frame tracked. Returns the reference beads
    used. `timings`, if a dict, receives the seconds spent reading and tracking."""
    check_outputs([("output", output), ("csv", csv)], _inputs_named(recording, calibration), overwrite)
    with contextlib.ExitStack() as owned:
        rec, cal = _open_inputs(owned, recording, calibration)
        if lateral not in LATERAL_METHODS:
            raise ValueError(f"lateral must be one of {', '.join(LATERAL_METHODS)}, not {lateral!r}")
        run = _Run(rec, cal, _settings(rec, cal, beads, chunk, frame_rate, reference, reference_count, follow,
                                       lateral))
        target = partial_path(output) if os.path.lexists(output) else output
        return _track(run, output, target, None, progress, csv, timings)


def resume_tracking(recording, calibration, output, progress=True, csv=None, timings=None, overwrite=False):
    """Continues the incomplete tracks file `output` from its last flushed frame with the
    settings it records, giving the file an uninterrupted run gives. The recording and the
    calibration must be those it was started with. The continued file is written beside it
    and replaces it when the run ends (complete, or interrupted with more frames)."""
    check_outputs([("csv", csv)], _inputs_named(recording, calibration) + [("tracks file", output)], overwrite)
    with contextlib.ExitStack() as owned:
        rec, cal = _open_inputs(owned, recording, calibration)
        old = owned.enter_context(open_tracks(output))
        run = _Run(rec, cal, _recorded_settings(old, output, rec, cal))
        return _track(run, output, partial_path(output), old, progress, csv, timings)


def _recorded_settings(f, path, rec, cal):
    """The settings an incomplete tracks file was started with, checked against the recording
    and the calibration given to resume it."""
    done, complete = progress(f)
    if complete:
        raise ValueError(f"{path} is complete: there is nothing to resume")
    a = f.attrs
    if "calibration_digest" not in a:
        raise ValueError(f"{path} does not record its settings: it cannot be resumed")
    if list(a["recording_shape"]) != [rec.frames, rec.rows, rec.cols]:
        raise ValueError(f"{path} was tracked from a recording of {list(a['recording_shape'])} (frames, rows, cols), "
                         f"not this one's {[rec.frames, rec.rows, rec.cols]}")
    if a["calibration_digest"] != calibration_digest(cal):
        raise ValueError(f"{path} was tracked with another calibration")
    rate = float(a["frame_rate"])
    keys = ("calibration_beads", "start_x", "start_y", "chunk", "frame_rate_source", "reference_choice",
            "reference_count", "follow", "lateral", "calibration_digest")
    s = {k: (a[k].item() if np.ndim(a[k]) == 0 and hasattr(a[k], "item") else a[k]) for k in keys}
    s["frame_rate"] = rate if np.isfinite(rate) else None
    s["refine"] = int(a["refine"]) if "refine" in a else 0  # files from before refining runs
    if done % s["chunk"] and done != rec.frames:
        raise ValueError(f"{path} holds {done} frames, not whole chunks of {s['chunk']}")
    return s


def _start_state(run, old):
    """Rough positions, statuses and the beads searched for to start from: the file's starting
    positions, or where a resumed file's frames left the beads, as the session would have
    followed them: each bead's last measured position (a bead lost without refine is never
    measured again, wherever it starts), and with refine the lost beads searched for again."""
    x, y = run.s["start_x"].astype(np.int32), run.s["start_y"].astype(np.int32)
    status = np.ones(run.nb, np.uint8)
    done = 0 if old is None else progress(old)[0]
    searching = None
    if done:
        status = old["tracks"]["status"][(done - 1) * run.nb:done * run.nb]
        if run.s["follow"]:
            X, Y = _last_measured(old, done, run.nb)
            seen = np.isfinite(X)
            # The session rounds half away from zero; positions are positive.
            x[seen] = np.floor(X[seen] + 0.5)
            y[seen] = np.floor(Y[seen] + 0.5)
            if run.s["refine"]:
                searching = status == 0
    return x, y, status, searching


def _last_measured(f, done, nb):
    """Each bead's X and Y (float64 of the stored float32) in the last of the file's frames in
    which it was measured; NaN where there is none. Reads from the end, block by block, until
    every bead has one."""
    g = f["tracks"]
    X, Y = np.full(nb, np.nan), np.full(nb, np.nan)
    for _, n, rows in reversed(list(blocks(done, nb))):
        xs = g["x_px"][rows].reshape(n, nb).astype(np.float64)
        ys = g["y_px"][rows].reshape(n, nb).astype(np.float64)
        measured = np.isfinite(xs) & np.isfinite(ys)
        last = n - 1 - np.argmax(measured[::-1], axis=0)
        fill = np.isnan(X) & measured.any(axis=0)
        X[fill], Y[fill] = xs[last, np.arange(nb)][fill], ys[last, np.arange(nb)][fill]
        if not np.isnan(X).any():
            break
    return X, Y


def _track(run, output, target, old, show, csv, timings):
    """Tracks the frames the target does not hold yet, finishes it and puts it in place."""
    writer = TracksWriter(target, run.attrs(), run.nf, run.nb, copy_from=old)
    try:
        interrupted = _track_frames(run, writer, old, show, timings)
        writer.close()
        reference = finish(target, interrupted is None)
    except BaseException:
        writer.close()
        if target != output:
            remove_quietly(target)
        raise
    if target != output and (interrupted is None or old is not None):
        os.replace(target, output)
        target = output
    if interrupted is not None:
        raise TrackingInterrupted(interrupted, target, writer.done, run.nf)
    if csv:
        write_csv(output, csv, overwrite=True)
    return reference


def _track_frames(run, writer, old, show, timings):
    """The session over the frames from writer.done on, each chunk written as it comes;
    the signal that stopped it, or None when every frame is in."""
    from tqdm import tqdm
    first = writer.done
    x, y, status, searching = _start_state(run, old)
    spent = {"read": 0.0, "track": 0.0}
    chunk = run.s["chunk"]
    xyz = np.empty((3, min(chunk, run.nf), run.nb), np.float32)
    with run.session() as session, _StopSignals() as stop, \
            tqdm(total=run.nf, initial=first, unit="frame", disable=not show, desc="tracking") as bar:
        session.start(x, y, status, searching)
        t0 = time.perf_counter()
        for start in range(first, run.nf, chunk):
            frames = run.rec.read(start, min(start + chunk, run.nf))
            t1 = time.perf_counter()
            n = frames.shape[0]
            session.track(frames, out=(xyz[0], xyz[1], xyz[2]))
            writer.write(start, measured_columns(run.cal, start, xyz[:, :n], session.frame_status[:n],
                                                 run.s["frame_rate"]))
            bar.update(n)
            spent["read"] += t1 - t0
            t0 = time.perf_counter()
            spent["track"] += t0 - t1
            if stop.signum is not None:
                break
    if timings is not None:
        timings.update(spent)
    return stop.signum if writer.done < run.nf else None


def finish(path, complete):
    """The beads' excursions, the reference beads and the drift-corrected columns of the
    frames the file holds, and its completion, written in one pass after the frames."""
    import h5py
    with h5py.File(path, "r+") as f:
        done, _ = progress(f)
        nb = int(f.attrs["beads"])
        g = f["tracks"]
        excursion = drift.Excursion(len(AXES), nb)
        for _, n, rows in blocks(done, nb):
            for k, axis in enumerate(AXES):
                excursion.add(k, g[f"{axis}_nm_raw"][rows].reshape(n, nb))
        reference = _references(f, excursion, done, nb)
        for _, n, rows in blocks(done, nb):
            for k, axis in enumerate(AXES):
                raw = g[f"{axis}_nm_raw"][rows].reshape(n, nb)
                g[f"{axis}_nm"][rows] = drift.corrected(raw, excursion.origin[k], reference).ravel()
        f.attrs["reference_beads"] = np.asarray(reference, np.int32)
        f.attrs["excursion_nm"] = excursion.deviation()
        f["complete"][()] = 1 if complete else 0
    return reference


def _references(f, excursion, done, nb):
    """The reference beads as the file's settings choose them."""
    choice = str(f.attrs["reference_choice"])
    if choice == "none":
        return []
    if choice != "auto":
        return [int(b) for b in choice.split(",")]
    last = f["tracks"]["status"][(done - 1) * nb:done * nb] if done else np.zeros(nb, np.uint8)
    return drift.propose_reference(excursion.deviation(), last, int(f.attrs["reference_count"]))
