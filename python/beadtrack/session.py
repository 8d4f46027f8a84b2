"""Tracker sessions of library Vandrel over numpy frames, zero-copy: the session reads the
frames where numpy holds them, with the row pitch taken from the array's strides."""
import ctypes
import threading

import numpy as np

from . import _check, _lib
from .tables import check_table_list


# How a session measures X and Y, by the library's names of its methods: "crossarm" (the
# default, the Vandrel export's X and Y) or "quadrant" (quadrant interpolation from the
# cross-arm centre: every pixel of the bead's disc, no pull toward whole pixels, about half the
# rate).
LATERAL_METHODS = {_lib.VandrelLateralName(m).decode(): m for m in range(_lib.C["VANDREL_LATERAL_COUNT"])}

# The session's pixel types by their bits.
_PIXEL_TYPES = {8: _lib.C["TRACKER_PIXEL_UINT8"], 16: _lib.C["TRACKER_PIXEL_UINT16"]}


class SessionError(RuntimeError):
    """A call the library refused or could not complete; the message is the library's."""


def backend():
    """The device backend library Vandrel was built for: "cpu" or "cuda"."""
    return _lib.VandrelBackend().decode()


def device_problem():
    """Why the backend has no usable device (the runtime's reason), or None when it has one:
    always None on the CPU backend."""
    message = ctypes.create_string_buffer(512)
    if _lib.VandrelDeviceCheck(message, len(message)) == 0:
        return None
    return message.value.decode(errors="replace")


class Session:
    """A session for frames of rows x cols pixels (8 or 16 bits) and the beads' tables.

    >>> with Session(tables, rows=480, cols=640, cross=64, maxframes=100, follow=True) as s:
    ...     x, y, z = s.track(frames, xs, ys)

    After each track, `status` holds every bead's status (1 tracked, 0 lost) and `frame_status`
    the statuses of the call's frames: a uint8 array of frames x beads, 1 where the bead was
    measured in that frame, 0 from its first frame that failed the bead check on (and in every
    frame of a bead lost before the call); X, Y and Z are NaN where it is 0. One session may be
    shared by threads: track and close take turns, and a close waits for a track under way.

    refine (None, the default: as follow is; True; False) measures every frame from near where its
    bead is in that frame, so that beads moving within a call are followed: a frame then counts wherever the
    bead passes the bead check and its profile matches its tables in it (a window that holds no bead, or only
    part of one, gives NaN), `status` tells whether the bead was measured in the call's
    last frame, and in follow mode a bead the session lost is searched for again in later calls
    from its last measured position.
    """

    def __init__(self, tables, rows, cols, cross, maxframes, pixelbits=8, crossthickness=1, follow=False,
                 threadsperblock=0, imagesperblock=0, beadsperblock=0, radimagesperblock=0, radbeadsperblock=0,
                 lateral="crossarm", refine=None):
        rows = _check.integer("rows", rows, 1)
        cols = _check.integer("cols", cols, 1)
        cross = _check.integer("cross", cross, 5)
        crossthickness = _check.integer("crossthickness", crossthickness, 1)
        maxframes = _check.integer("maxframes", maxframes, 1)
        pixelbits = _check.integer("pixelbits", pixelbits)
        if pixelbits not in _PIXEL_TYPES:
            raise ValueError(f"pixelbits must be 8 or 16, not {pixelbits}")
        if lateral not in LATERAL_METHODS:
            raise ValueError(f"lateral must be one of {', '.join(LATERAL_METHODS)}, not {lateral!r}")
        if refine not in (None, True, False):
            raise ValueError(f"refine must be None, True or False, not {refine!r}")
        launch = {k: _check.integer(k, v, 0) for k, v in dict(
            threadsperblock=threadsperblock, imagesperblock=imagesperblock, beadsperblock=beadsperblock,
            radimagesperblock=radimagesperblock, radbeadsperblock=radbeadsperblock).items()}
        if not isinstance(tables, (list, tuple)) or not tables:
            raise ValueError("tables must be a non-empty list of BeadTables, one per bead")
        # Before the tables' checks, which a backend without a device fails with the same reason.
        problem = device_problem()
        if problem is not None:
            raise SessionError(f"beadtrack is built for the {backend()} backend and finds no usable GPU: {problem}")
        check_table_list(tables, len(tables), cross)
        self._lock = threading.Lock()
        self.rows, self.cols, self.cross, self.maxframes = rows, cols, cross, maxframes
        self.pixelbits, self.beads, self.follow = pixelbits, len(tables), bool(follow)
        self.dtype = np.dtype(np.uint8 if pixelbits == 8 else np.uint16)
        shape = _lib.session_shape_defaults()
        fields = dict(rows=rows, cols=cols, pixeltype=_PIXEL_TYPES[pixelbits], cross=cross,
                      crossthickness=crossthickness, beads=self.beads, maxframes=maxframes,
                      follow=1 if follow else 0, lateral=LATERAL_METHODS[lateral],
                      refine=_lib.C["VANDREL_REFINE_FOLLOW"] if refine is None else int(refine), **launch)
        for k, v in fields.items():
            setattr(shape, k, v)
        plain = (_lib.VandrelBeadTables * self.beads)(*(t.plain() for t in tables))
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(512)
        rc = _lib.VandrelSessionOpen(ctypes.byref(shape), ctypes.addressof(plain), ctypes.byref(handle),
                                     message, len(message))
        if rc != 0:
            raise SessionError(message.value.decode(errors="replace"))
        self._handle = handle
        self.x = self.y = None
        self.status = np.ones(self.beads, np.uint8)
        self.frame_status = None

    def close(self):
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            if getattr(self, "_handle", None) is not None and self._handle.value:
                _lib.VandrelSessionClose(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _frames(self, frames):
        """The frames as the session reads them: (frames, rows, cols) of the session's pixel
        type, columns packed, rows `pitch` bytes apart and frames rows x pitch apart."""
        _check.array("frames", frames, [self.dtype], 3, contiguous=False)
        n, rows, cols = frames.shape
        if (rows, cols) != (self.rows, self.cols):
            raise ValueError(f"frames must be {self.rows} x {self.cols} pixels, not {rows} x {cols}")
        if not 1 <= n <= self.maxframes:
            raise ValueError(f"frames must hold 1 .. {self.maxframes} frames, not {n}")
        s0, s1, s2 = frames.strides
        if s2 != self.dtype.itemsize:
            raise ValueError(f"frames must have packed columns (column stride {self.dtype.itemsize} bytes, "
                             f"not {s2}); pass np.ascontiguousarray(frames)")
        if s1 < cols * s2 or (n > 1 and s0 != rows * s1):
            raise ValueError(f"frames must have rows of one pitch, frames rows x pitch apart (strides {frames.strides})")
        return n, s1

    def start(self, x, y, status=None, searching=None):
        """Sets every bead's rough position (and status, 1 = tracked) for the next call.
        searching (refine in follow mode): the beads, lost in an earlier session of the same
        run, that this one searches for again from their last measured positions in x and y,
        as the earlier session would have; their status is then 0."""
        with self._lock:
            if searching is not None:
                self._search(searching)
            self._start(x, y, status)

    def _search(self, searching):
        searching = np.asarray(searching)
        if searching.shape != (self.beads,):
            raise ValueError(f"searching must hold {self.beads} values, not shape {searching.shape}")
        flags = np.ascontiguousarray(searching != 0, dtype=np.uint8)
        if self._handle is None:
            raise ValueError("session is closed")
        if _lib.VandrelSessionSearch(self._handle, flags.ctypes.data) != 0:
            raise SessionError(_lib.VandrelSessionMessage(self._handle).decode(errors="replace"))

    def _start(self, x, y, status):
        # Replaces the arrays that a track writes into; callers hold the lock, so that no
        # track under way loses them.
        x = _check.positions("x", x, self.beads).copy()
        y = _check.positions("y", y, self.beads).copy()
        _check.beads_inside(x, y, self.rows, self.cols, self.cross)
        if status is not None:
            status = np.asarray(status)
            if status.shape != (self.beads,):
                raise ValueError(f"status must hold {self.beads} values, not shape {status.shape}")
            self.status = np.ascontiguousarray(status != 0, dtype=np.uint8)
        else:
            self.status = np.ones(self.beads, np.uint8)
        self.x, self.y = x, y

    def track(self, frames, x=None, y=None, status=None, out=None):
        """X, Y (pixels) and Z (calibration slices) of every bead in every frame: three float32
        arrays of frames x beads, NaN where a bead was not measured. x and y (rough positions)
        start the beads; in follow mode later calls without them go on from where the last call
        left the beads. The beads' statuses after the call are in self.status (0: lost), the
        frames' in self.frame_status. `out`, if given, is a tuple of three writeable float32
        C-contiguous arrays of at least frames x beads to write into."""
        with self._lock:
            if self._handle is None:
                raise ValueError("session is closed")
            n, pitch = self._frames(frames)
            if x is not None or y is not None or status is not None:
                if x is None or y is None:
                    raise ValueError("x and y must be given together")
                self._start(x, y, status)
            elif self.x is None:
                raise ValueError("x and y must be given on the first call")
            xo, yo, zo = self._out(out, n)
            framestatus = np.empty((n, self.beads), np.uint8)
            rc = _lib.VandrelSessionTrackFrames(self._handle, frames.ctypes.data, pitch, n, self.x.ctypes.data,
                                                self.y.ctypes.data, self.status.ctypes.data, xo.ctypes.data,
                                                yo.ctypes.data, zo.ctypes.data, framestatus.ctypes.data)
            if rc != 0:
                raise SessionError(_lib.VandrelSessionMessage(self._handle).decode(errors="replace"))
            self.frame_status = framestatus
            return xo[:n], yo[:n], zo[:n]

    def _out(self, out, n):
        """The three arrays a call of n frames writes X, Y and Z into: `out`, checked, or new ones."""
        if out is None:
            return tuple(np.empty((n, self.beads), np.float32) for _ in range(3))
        if not isinstance(out, tuple) or len(out) != 3:
            raise ValueError("out must be a tuple of three arrays")
        for k, a in zip("xyz", out):
            _check.array(f"out ({k})", a, [np.float32], 2)
            if not a.flags.writeable:
                raise ValueError(f"out ({k}) is read-only")
            if a.shape[0] < n or a.shape[1] != self.beads:
                raise ValueError(f"out ({k}) must be at least {n} x {self.beads}, not {a.shape}")
        return out
