"""Tracks files: one HDF5 file per run with fixed column names and a format version, written
as the run goes in HDF5's single-writer/multiple-reader mode, so that a run stopped in any way
leaves a file that opens and holds every frame flushed before it stopped; read back as
arrays, and written out as CSV."""
import warnings

import numpy as np

from .fileformat import check_format
from .outputs import check_outputs, check_space, replacing

FORMAT = "beadtrack-tracks"
FORMAT_VERSION = 2

#: The columns of a tracks file, one row per frame and bead (row = frame * beads + bead).
COLUMNS = {
    "frame": (np.int64, "", "frame index in the recording"),
    "time": (np.float64, "s", "frame / frame rate (in frames where the frame rate is unknown)"),
    "bead": (np.int32, "", "bead index (that of its calibration tables)"),
    "x_px": (np.float32, "px", "column of the bead centre as measured, NaN where not measured"),
    "y_px": (np.float32, "px", "row of the bead centre as measured, NaN where not measured"),
    "z_slice": (np.float32, "slice", "height in the Z-stack's slices as measured, NaN where not measured"),
    "x_nm_raw": (np.float64, "nm", "x_px times the pixel size"),
    "y_nm_raw": (np.float64, "nm", "y_px times the pixel size"),
    "z_nm_raw": (np.float64, "nm", "z_slice times the slice step times the focal shift"),
    "x_nm": (np.float64, "nm", "x_nm_raw less the reference beads' mean displacement"),
    "y_nm": (np.float64, "nm", "y_nm_raw less the reference beads' mean displacement"),
    "z_nm": (np.float64, "nm", "z_nm_raw less the reference beads' mean displacement"),
    "status": (np.uint8, "", "1 where the tracker measured the bead in this frame, 0 where it did not"),
}
AXES = ("x", "y", "z")
# What a row holds before it is written: frames and beads -1, measurements NaN, status 0.
FILL = {np.int64: -1, np.int32: -1, np.float32: np.nan, np.float64: np.nan, np.uint8: 0}


class IncompleteTracksWarning(UserWarning):
    """A tracks file whose run did not complete: it holds only its first frames."""


def blocks(frames, beads, rows=1 << 20):
    """Blocks of whole frames, about `rows` rows each: (first frame, frames, row slice)."""
    per = max(1, rows // beads)
    for start in range(0, frames, per):
        n = min(per, frames - start)
        yield start, n, slice(start * beads, (start + n) * beads)


def open_tracks(path):
    """An HDF5 tracks file opened for reading; a run still writing it, or stopped without
    closing it, does not keep it from opening."""
    import h5py
    try:
        f = h5py.File(path, "r", swmr=True)
    except OSError as e:
        raise ValueError(f"{path} cannot be read as a tracks file: {e}") from None
    try:
        check_format(f, path, FORMAT, FORMAT_VERSION, "tracks")
        missing = [k for k in COLUMNS if k not in f.get("tracks", {})]
        if missing or "frames" not in f.attrs or "beads" not in f.attrs:
            raise ValueError(f"{path} is a damaged tracks file: it lacks {', '.join(missing) or 'its sizes'}")
    except BaseException:
        f.close()
        raise
    return f


def progress(f):
    """(frames held, complete) of an open tracks file; files of version 1 were only written
    whole."""
    if "frames_done" not in f:
        return int(f.attrs["frames"]), True
    return int(f["frames_done"][()]), bool(f["complete"][()])


def incomplete_text(path, done, frames):
    return (f"{path} is incomplete: its run stopped after {done} of {frames} frames "
            f"(continue it with track --resume)")


class Tracks:
    """A tracks file opened for reading: columns as arrays, with the file's attributes. An
    incomplete file gives the frames it holds (`frames`, of `frames_expected`), with a
    warning."""

    def __init__(self, path):
        with open_tracks(path) as f:
            self.attrs = {k: (v.item() if hasattr(v, "item") and np.ndim(v) == 0 else v) for k, v in f.attrs.items()}
            self.frames_expected, self.beads = int(self.attrs["frames"]), int(self.attrs["beads"])
            self.frames, self.complete = progress(f)
            rows = self.frames * self.beads
            self.columns = {k: f["tracks"][k][:rows] for k in COLUMNS}
        self.reference = list(np.atleast_1d(self.attrs.get("reference_beads", [])))
        self.time_unit = self.attrs.get("time_unit", "s")
        if not self.complete:
            warnings.warn(incomplete_text(path, self.frames, self.frames_expected), IncompleteTracksWarning, 2)

    def column(self, name):
        """A column as frames x beads."""
        return self.columns[name].reshape(self.frames, self.beads)

    def to_dataframe(self):
        """The columns as a pandas DataFrame in long format: one row per frame and bead, frame,
        time and bead first, NaN where a bead was not measured."""
        import pandas as pd
        return pd.DataFrame({k: self.columns[k] for k in COLUMNS})


def _chunk(total):
    return min(total, 1 << 16)


def tracks_bytes(frames, beads):
    """The bytes of the columns of a tracks file, in whole chunks as they are allocated."""
    total = frames * beads
    rows = -(-total // _chunk(total)) * _chunk(total)
    return rows * sum(np.dtype(t).itemsize for t, _, _ in COLUMNS.values())


class TracksWriter:
    """A new tracks file of `frames` x `beads` rows, every row NaN (status 0) until written.
    The columns take all their room on the disk when the file is made (a disk that fills up
    later cannot fail a write half way, which the HDF5 library does not survive), and only
    after the room was found to be there. Each block of frames is flushed before the count of
    frames held is raised and flushed in turn, so the count never runs ahead of the data.
    `copy_from`, an open incomplete tracks file, gives the frames it holds to the new file
    first."""

    def __init__(self, path, attrs, frames, beads, copy_from=None):
        import h5py
        self.path, self.frames, self.beads = path, frames, beads
        check_space("tracks file", path, tracks_bytes(frames, beads))
        self.f = h5py.File(path, "w", libver="latest")
        try:
            self._create(attrs)
            self.done = 0 if copy_from is None else self._copy(copy_from)
            self.f.swmr_mode = True
        except BaseException:
            self.close()
            raise

    def _create(self, attrs):
        self.f.attrs.update({"format": FORMAT, "format_version": FORMAT_VERSION, "columns": list(COLUMNS), **attrs})
        import h5py
        g = self.f.create_group("tracks")
        total = self.frames * self.beads
        for name, (dtype, unit, text) in COLUMNS.items():
            early = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            early.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
            d = g.create_dataset(name, shape=(total,), dtype=dtype, chunks=(_chunk(total),), fillvalue=FILL[dtype],
                                 dcpl=early, fill_time="alloc")
            d.attrs["unit"], d.attrs["description"] = (attrs["time_unit"] if name == "time" else unit), text
        self.f.create_dataset("frames_done", data=np.int64(0))
        self.f.create_dataset("complete", data=np.uint8(0))

    def _copy(self, old):
        done, _ = progress(old)
        for _, _, rows in blocks(done, self.beads):
            for name in COLUMNS:
                self.f["tracks"][name][rows] = old["tracks"][name][rows]
        self.f["frames_done"][()] = done
        return done

    def write(self, first, columns):
        """Frames first .. first + n - 1: columns maps names to arrays of n x beads."""
        n = next(iter(columns.values())).shape[0]
        rows = slice(first * self.beads, (first + n) * self.beads)
        g = self.f["tracks"]
        for name, values in columns.items():
            g[name][rows] = np.asarray(values).ravel()
        self.f.flush()
        self.done = first + n
        self.f["frames_done"][()] = self.done
        self.f.flush()

    def close(self):
        """Closes the file; a failure to close (a full disk) still lets every handle go."""
        f, self.f = self.f, None
        if f is not None:
            try:
                f.close()
            except Exception:  # noqa: BLE001 - the write that failed has been reported
                pass


def measured_columns(cal, first, xyz, status, frame_rate):
    """The columns of frames first .. first + n - 1 from the measured X, Y, Z (3 x n x beads)
    and statuses (n x beads): everything but the drift-corrected columns."""
    _, n, nb = xyz.shape
    fr = np.repeat(np.arange(first, first + n, dtype=np.int64), nb).reshape(n, nb)
    return {"x_px": xyz[0], "y_px": xyz[1], "z_slice": cal.z_slices(xyz[2]).astype(np.float32), "frame": fr,
            "time": fr / frame_rate if frame_rate else fr.astype(np.float64),
            "bead": np.tile(np.arange(nb, dtype=np.int32), (n, 1)),
            "x_nm_raw": xyz[0] * np.float64(cal.pixel_size), "y_nm_raw": xyz[1] * np.float64(cal.pixel_size),
            "z_nm_raw": cal.z_nm(xyz[2]), "status": status}


def _format(dtype):
    """A text format that reads back to the same value: every digit a float32 or float64
    needs, whole numbers as such."""
    if np.issubdtype(dtype, np.integer):
        return "%d"
    return "%.9g" if dtype == np.float32 else "%.17g"


def write_csv(tracks_path, csv_path, chunk_rows=1 << 16, overwrite=False):
    """The rows the tracks file holds as CSV with a header line, written in chunks under a
    temporary name and renamed at the end. Values read back exactly; NaN is written as nan.
    An incomplete tracks file gives its frames with a warning."""
    check_outputs([("csv", csv_path)], [("tracks file", tracks_path)], overwrite)
    with open_tracks(tracks_path) as f, replacing(csv_path) as partial, open(partial, "w") as out:
        done, complete = progress(f)
        if not complete:
            warnings.warn(incomplete_text(tracks_path, done, int(f.attrs["frames"])), IncompleteTracksWarning, 2)
        g = f["tracks"]
        out.write(",".join(COLUMNS) + "\n")
        total = done * int(f.attrs["beads"])
        fmt = [_format(g[k].dtype) for k in COLUMNS]
        for start in range(0, total, chunk_rows):
            stop = min(total, start + chunk_rows)
            cols = [g[k][start:stop].astype(np.float64) for k in COLUMNS]
            np.savetxt(out, np.column_stack(cols), fmt=fmt, delimiter=",")
