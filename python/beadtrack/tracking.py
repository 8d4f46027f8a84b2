"""Tracking a recording chunk by chunk through a follow-mode session, the results in HDF5
(fixed column names, a format version) and CSV, and drift correction by reference beads."""
import contextlib
import time

import numpy as np

from . import _check
from .calibration import Calibration, check_format
from .recording import Recording
from .session import Session

FORMAT = "beadtrack-tracks"
FORMAT_VERSION = 1

#: The columns of a tracks file, one row per frame and bead (row = frame * beads + bead).
COLUMNS = {
    "frame": (np.int64, "", "frame index in the recording"),
    "time": (np.float64, "s", "frame / frame rate"),
    "bead": (np.int32, "", "bead index (that of its calibration tables)"),
    "x_px": (np.float32, "px", "column of the bead centre as measured"),
    "y_px": (np.float32, "px", "row of the bead centre as measured"),
    "z_slice": (np.float32, "slice", "height in calibration slices as measured"),
    "x_nm_raw": (np.float64, "nm", "x_px times the pixel size"),
    "y_nm_raw": (np.float64, "nm", "y_px times the pixel size"),
    "z_nm_raw": (np.float64, "nm", "z_slice times the slice step times the focal shift"),
    "x_nm": (np.float64, "nm", "x_nm_raw less the reference beads' mean drift"),
    "y_nm": (np.float64, "nm", "y_nm_raw less the reference beads' mean drift"),
    "z_nm": (np.float64, "nm", "z_nm_raw less the reference beads' mean drift"),
    "status": (np.uint8, "", "1 while the tracker keeps the bead, 0 once it is lost (per call of the session)"),
}
AXES = ("x", "y", "z")


class Tracks:
    """A tracks file opened for reading: columns as arrays, with the file's attributes."""

    def __init__(self, path):
        import h5py
        with h5py.File(path, "r") as f:
            check_format(f, path, FORMAT, FORMAT_VERSION, "tracks")
            self.attrs = {k: (v.item() if hasattr(v, "item") and np.ndim(v) == 0 else v) for k, v in f.attrs.items()}
            self.columns = {k: f["tracks"][k][()] for k in COLUMNS}
        self.frames, self.beads = int(self.attrs["frames"]), int(self.attrs["beads"])
        self.reference = list(np.atleast_1d(self.attrs.get("reference_beads", [])))

    def column(self, name):
        """A column as frames x beads."""
        return self.columns[name].reshape(self.frames, self.beads)


def _excursion(stats):
    n, s, ss = stats
    var = np.maximum(ss / np.maximum(n, 1) - (s / np.maximum(n, 1)) ** 2, 0)
    return np.sqrt(var.sum(axis=0))


def propose_reference(stats, status, count=2):
    """The `count` beads still tracked with the smallest excursion (root of the summed
    variances of x, y and z in nm), most steady first."""
    e = _excursion(stats)
    order = [int(b) for b in np.argsort(e) if status[b] and np.isfinite(e[b])]
    return order[:count]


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


def track_recording(recording, calibration, output, beads=None, chunk=100, progress=True, frame_rate=None,
                    reference="auto", reference_count=2, csv=None, follow=True, timings=None, lateral="crossarm"):
    """Tracks every frame of `recording` (a TIFF path or a Recording) with `calibration` (a
    Calibration or the path of its file) into the HDF5 file `output`, `chunk` frames per call
    of a follow-mode session, memory bounded by the chunk. reference: "auto" (propose the
    `reference_count` beads of smallest excursion), None (no drift correction) or a list of
    bead indices. lateral: how X and Y are measured, "crossarm" or "quadrant" (see Session).
    Returns the reference beads used. `timings`, if a dict, receives the
    seconds spent reading and tracking."""
    import h5py
    from tqdm import tqdm
    cal = calibration if isinstance(calibration, Calibration) else Calibration.load(calibration)
    # A recording opened here is closed here; one that was passed in stays the caller's.
    with contextlib.ExitStack() as owned:
        opened = time.perf_counter()
        rec = recording if isinstance(recording, Recording) else owned.enter_context(Recording(recording))
        opened = time.perf_counter() - opened
        chunk = _check.integer("chunk", chunk, 1)
        if rec.dtype not in (np.dtype(np.uint8), np.dtype(np.uint16)):
            raise ValueError(f"recording must hold 8- or 16-bit unsigned pixels, not {rec.dtype}")
        if frame_rate is None:
            frame_rate = 1.0 / rec.frame_interval if rec.frame_interval else 1.0
        frame_rate = _check.number("frame_rate", frame_rate, positive=True)
        x, y, index = _positions_for(cal, beads)
        _check.beads_inside(x, y, rec.rows, rec.cols, cal.cross, "beads (x)", "beads (y)")
        nb, nf = x.size, rec.frames
        if reference not in ("auto", None):
            reference = [_check.integer("reference", r, 0, nb - 1) for r in reference]
        all_tables = cal.tables()
        tables = [all_tables[k] for k in index]
        session = Session(tables, rec.rows, rec.cols, cal.cross, min(chunk, nf), pixelbits=8 * rec.dtype.itemsize,
                          crossthickness=cal.crossthickness, follow=follow, lateral=lateral)
        # Results gather in a buffer of whole chunks, about a million rows, flushed to the file
        # when full: memory stays bounded, and the file sees few large writes.
        per_flush = max(1, (1 << 20) // (nb * min(chunk, nf))) * min(chunk, nf)
        buf = np.empty((3, per_flush, nb), np.float32)
        sbuf = np.empty((per_flush, nb), np.uint8)
        spent = {"read": opened, "track": 0.0}
        with h5py.File(output, "w") as f:
            f.attrs.update({"format": FORMAT, "format_version": FORMAT_VERSION, "frames": nf, "beads": nb,
                            "frame_rate": frame_rate, "pixel_size_nm": cal.pixel_size, "slice_step_nm": cal.slice_step,
                            "focal_shift": cal.focal_shift, "recording": str(rec.path), "columns": list(COLUMNS),
                            "calibration_beads": np.asarray(index, np.int32), "start_x": x, "start_y": y,
                            "lateral": lateral})
            g = f.create_group("tracks")
            for name, (dtype, unit, text) in COLUMNS.items():
                d = g.create_dataset(name, shape=(nf * nb,), dtype=dtype, chunks=(min(nf * nb, 1 << 16),))
                d.attrs["unit"], d.attrs["description"] = unit, text
            bar = tqdm(total=nf, unit="frame", disable=not progress, desc="tracking")
            session.start(x, y)
            held = 0  # frames in the buffer, from frame `first`
            first = 0
            stats = np.zeros((3, 3, nb))  # count, sum, sum of squares of x, y, z (nm) from frame 0 on
            origin = []
            t0 = time.perf_counter()
            for start, frames in rec.chunks(chunk):
                t1 = time.perf_counter()
                spent["read"] += t1 - t0
                n = frames.shape[0]
                session.track(frames, out=(buf[0, held:], buf[1, held:], buf[2, held:]))
                sbuf[held:held + n] = session.status
                held += n
                if held + min(chunk, nf) > per_flush or start + n == nf:
                    _write_block(g, cal, buf[:, :held], first, frame_rate, stats, origin)
                    g["status"][first * nb:(first + held) * nb] = sbuf[:held].ravel()
                    first, held = first + held, 0
                bar.update(n)
                t0 = time.perf_counter()
                spent["track"] += t0 - t1
            bar.close()
            session.close()
            if reference == "auto":
                reference = propose_reference(stats, session.status, reference_count)
            reference = list(reference or [])
            f.attrs["reference_beads"] = np.asarray(reference, np.int32)
            f.attrs["excursion_nm"] = _excursion(stats)
            _correct_drift(g, nf, nb, reference)
        if timings is not None:
            timings.update(spent)
        if csv:
            write_csv(output, csv)
        return reference


def _blocks(nf, nb, rows=1 << 20):
    """Blocks of whole frames, about `rows` rows each: (first frame, frames, row slice)."""
    per = max(1, rows // nb)
    for start in range(0, nf, per):
        n = min(per, nf - start)
        yield start, n, slice(start * nb, (start + n) * nb)


def _write_block(g, cal, block, first, frame_rate, stats, origin):
    """Frames first .. first + n - 1 of the measured X, Y, Z (block: 3 x n x beads) into the
    file with the columns derived from them (frame, time, bead, the raw columns in nm), and
    their count, sum and sum of squares per bead and axis, relative to frame 0, into stats."""
    _, n, nb = block.shape
    rows = slice(first * nb, (first + n) * nb)
    for k, name in enumerate(("x_px", "y_px", "z_slice")):
        g[name][rows] = block[k].ravel()
    fr = np.repeat(np.arange(first, first + n, dtype=np.int64), nb)
    g["frame"][rows] = fr
    g["time"][rows] = fr / frame_rate
    g["bead"][rows] = np.tile(np.arange(nb, dtype=np.int32), n)
    nm = (block[0] * np.float64(cal.pixel_size), block[1] * np.float64(cal.pixel_size), cal.z_nm(block[2]))
    if not origin:
        origin.extend(a[0].copy() for a in nm)
    for k, (axis, a) in enumerate(zip(AXES, nm)):
        g[f"{axis}_nm_raw"][rows] = a.ravel()
        v = a - origin[k]
        ok = np.isfinite(v)
        v = np.where(ok, v, 0)
        stats[0, k] += ok.sum(0)
        stats[1, k] += v.sum(0)
        stats[2, k] += (v * v).sum(0)


def _correct_drift(g, nf, nb, reference):
    """x_nm, y_nm, z_nm: the raw columns less the reference beads' mean trace relative to the
    first frame, block by block."""
    base = {}
    for start, n, rows in _blocks(nf, nb):
        for k in AXES:
            raw = g[f"{k}_nm_raw"][rows].reshape(n, nb)
            if reference:
                drift = np.nanmean(raw[:, reference], axis=1)
                base.setdefault(k, drift[0])
                raw = raw - (drift - base[k])[:, None]
            g[f"{k}_nm"][rows] = raw.ravel()


def write_csv(tracks_path, csv_path, chunk_rows=1 << 16):
    """The tracks file's columns as CSV with a header line, written in chunks."""
    import h5py
    with h5py.File(tracks_path, "r") as f, open(csv_path, "w") as out:
        g = f["tracks"]
        out.write(",".join(COLUMNS) + "\n")
        total = g["frame"].shape[0]
        for start in range(0, total, chunk_rows):
            stop = min(total, start + chunk_rows)
            cols = [g[k][start:stop] for k in COLUMNS]
            fmt = ["%d" if np.issubdtype(c.dtype, np.integer) else "%.6g" for c in cols]
            np.savetxt(out, np.column_stack([c.astype(np.float64) for c in cols]), fmt=fmt, delimiter=",")
