"""Recordings in TIFF files (multi-page, ImageJ hyperstacks, BigTIFF) read in chunks of
frames through tifffile, so that memory is bounded by the chunk."""
import numpy as np


class Recording:
    """The frames of a TIFF file's first series, every plane of it one frame (an ImageJ
    hyperstack's T, Z and C are flattened in file order). Only the chunk asked for is read."""

    def __init__(self, path):
        import tifffile
        self.path = str(path)
        self._tif = tifffile.TiffFile(self.path)
        s = self._tif.series[0]
        self.axes = s.axes
        if len(s.shape) < 2 or s.axes[-2:] != "YX":
            raise ValueError(f"recording {self.path}: frames must be planes of Y x X, not axes {s.axes}")
        self.rows, self.cols = int(s.shape[-2]), int(s.shape[-1])
        self.frames = int(np.prod(s.shape[:-2], dtype=np.int64))
        self.dtype = np.dtype(s.dtype).newbyteorder("=")
        self._filedtype = self.dtype.newbyteorder(self._tif.byteorder)  # as the pixels lie in the file
        self.frame_interval = None
        ij = self._tif.imagej_metadata or {}
        if ij.get("finterval"):
            self.frame_interval = float(ij["finterval"])
        # Uncompressed frames stored one after another are read straight from the file into
        # the chunk's array; any other layout goes through tifffile page by page.
        self._offset = s.dataoffset
        self._file = open(self.path, "rb") if self._offset is not None else None

    def close(self):
        if self._file is not None:
            self._file.close()
        self._tif.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read(self, start, stop):
        """Frames start .. stop - 1 as a frames x rows x cols array in the machine's byte order."""
        if not 0 <= start < stop <= self.frames:
            raise ValueError(f"frames {start} .. {stop - 1} are outside the recording's 0 .. {self.frames - 1}")
        if self._file is not None:
            a = np.empty((stop - start, self.rows, self.cols), self._filedtype)
            self._file.seek(self._offset + start * self.rows * self.cols * self.dtype.itemsize)
            if self._file.readinto(memoryview(a).cast("B")) != a.nbytes:
                raise ValueError(f"recording {self.path} ends before frame {stop - 1}")
        else:
            a = self._tif.asarray(key=range(start, stop), series=0).reshape(stop - start, self.rows, self.cols)
        if not a.dtype.isnative:
            a = a.byteswap().view(a.dtype.newbyteorder("="))
        elif not a.flags.aligned:
            a = a.copy()
        return a

    def chunks(self, size):
        for start in range(0, self.frames, size):
            stop = min(start + size, self.frames)
            yield start, self.read(start, stop)


def write_recording(path, frames, frame_interval=None, bigtiff=False):
    """Writes frames (frames x rows x cols array, or an iterable of rows x cols frames with
    `frames` given as (iterable, count, rows, cols, dtype)) as an ImageJ-compatible TIFF."""
    import tifffile
    meta = {"axes": "TYX"}
    if frame_interval:
        meta["finterval"] = frame_interval
    if isinstance(frames, tuple):
        it, n, rows, cols, dtype = frames
        tifffile.imwrite(path, iter(it), shape=(n, rows, cols), dtype=dtype, imagej=not bigtiff, bigtiff=bigtiff,
                         metadata=meta if not bigtiff else None)
    else:
        tifffile.imwrite(path, frames, imagej=not bigtiff, bigtiff=bigtiff, metadata=meta if not bigtiff else None)
