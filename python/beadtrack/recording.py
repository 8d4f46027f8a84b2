"""Recordings and Z-stacks in TIFF files (multi-page, ImageJ hyperstacks, OME-TIFF, BigTIFF),
read in chunks of frames so that memory is bounded by the chunk. Opening a file checks it:
its axes and channels, whether it holds every frame it announces, its frame interval and unit."""
import math
import re
import struct
import xml.etree.ElementTree as ElementTree
from typing import NamedTuple, Optional

import numpy as np

from . import _check

FRAME_AXES = "TZIQ"  # time, focus and tifffile's generic sequences: flattened into frames in file order
CHANNEL_AXES = "CS"  # channels and samples (RGB): one of them is chosen, never flattened into frames
AXES_PATTERN = re.compile(r"[TZIQCS]*YXS?")

# Seconds per unit of time as ImageJ and OME-XML write it, compared in lower case; ImageJ
# writes the micro sign as the six characters "\u00B5".
SECONDS = {"s": 1.0, "sec": 1.0, "second": 1.0, "seconds": 1.0,
           "ms": 1e-3, "msec": 1e-3, "millisecond": 1e-3, "milliseconds": 1e-3,
           "us": 1e-6, "\u00b5s": 1e-6, "\u03bcs": 1e-6, "\\u00b5s": 1e-6, "microsecond": 1e-6,
           "microseconds": 1e-6, "ns": 1e-9, "nanosecond": 1e-9, "nanoseconds": 1e-9,
           "min": 60.0, "minute": 60.0, "minutes": 60.0, "h": 3600.0, "hour": 3600.0, "hours": 3600.0}

# ImageJ's plane orders (fastest first) as tifffile names the axes (slowest first).
IMAGEJ_ORDERS = {"czt": "TZC", "default": "TZC", "ctz": "ZTC", "zct": "TCZ", "ztc": "CTZ", "tcz": "ZCT", "tzc": "CZT"}

# Series whose metadata announce their size; the size of any other series is the pages found.
COUNTED_KINDS = ("imagej", "ome", "shaped")


class _Layout(NamedTuple):
    """The first series as the file announces it: squeezed axes and shape in file order (C
    order), the series its pages are read through (None: the file's pages from the first on),
    the offset of its pixels if they lie uncompressed one after another, the shape of one page,
    the pixels' type, and whether its metadata announce its size."""
    axes: str
    shape: tuple
    series: object
    offset: Optional[int]
    page_shape: tuple
    dtype: np.dtype
    counted: bool


class Recording:
    """The frames of a TIFF file's first series: its Y x X planes, the axes T, Z, I and Q
    flattened in file order. A file with channels (an axis C, or samples S as in RGB) is read
    one channel at a time: `channel` chooses it. Only the chunk asked for is read.

    frames: the complete frames that can be read; frames_expected: those the file announces
    (None when it is cut short and does not say how many it held); truncated: fewer frames
    than announced. frame_interval: seconds, or None; frame_interval_source: where it came
    from, or why the file's value is not used, or None without any."""

    def __init__(self, path, channel=None):
        self.path = str(path)
        self._file = None
        self._tif = _open_tiff(self.path)
        try:
            layout = _guarded(self.path, _layout, self._tif)
            self.frame_interval, self.frame_interval_source = _guarded(self.path, _frame_interval, self._tif)
            self._arrange(layout, channel)
        except BaseException:
            self.close()
            raise

    def _arrange(self, layout, channel):
        if layout is None:
            raise ValueError(f"{self.path} is a TIFF file without images")
        self.axes, self.shape = layout.axes, layout.shape
        if 0 in layout.shape:
            raise ValueError(f"{self.path} has axes {layout.axes} of shape {layout.shape}: it holds no pixels")
        ch = _channel_axis(self.path, layout.axes, layout.shape)
        self.channel = _channel(self.path, layout, ch, channel)
        self.rows, self.cols = layout.shape[layout.axes.index("Y")], layout.shape[layout.axes.index("X")]
        lead = [i for i, a in enumerate(layout.axes) if a in FRAME_AXES]
        self._frame_axes = "".join(layout.axes[i] for i in lead)
        self._frame_shape = tuple(layout.shape[i] for i in lead)
        self.frames_expected = math.prod(self._frame_shape)
        self.dtype = np.dtype(layout.dtype).newbyteorder("=")
        self._filedtype = self.dtype.newbyteorder(self._tif.byteorder)  # as the pixels lie in the file
        # Uncompressed frames stored one after another, each frame's channels with it, are read
        # straight from the file into the chunk's array; any other layout goes through tifffile.
        if layout.offset is not None and (ch is None or ch > max(lead, default=-1)):
            self.frames = self._arrange_file(layout, ch)
        else:
            self.frames = self._arrange_pages(layout, ch)
        if not layout.counted and _pages_cut_short(self._tif):
            self.frames_expected = None

    def _arrange_file(self, layout, ch):
        """The readable frames of pixels read straight from the file: whole blocks of one
        frame's planes (with every channel) that lie before the file's end."""
        nlead = len(self._frame_shape)
        self._block = layout.shape[nlead:]
        self._in_block = None if ch is None else ch - nlead
        self._offset = layout.offset
        self._file = open(self.path, "rb")
        block_bytes = math.prod(self._block) * self.dtype.itemsize
        return min(self.frames_expected, max(0, self._tif.filehandle.size - self._offset) // block_bytes)

    def _arrange_pages(self, layout, ch):
        """The readable frames of pixels read page by page through tifffile: the frames whose
        pages come before the first page that is missing or ends past the file's end. Planes
        (Y x X) are numbered in file order over every other axis; a page holds a run of them."""
        nlast = _page_axes(self.path, layout)
        self._series = layout.series
        self._page_shape = layout.shape[len(layout.shape) - nlast:]
        self._page_axes = layout.axes[len(layout.axes) - nlast:]
        self._planes_per_page = math.prod(self._page_shape) // (self.rows * self.cols)
        others = [i for i, a in enumerate(layout.axes) if a not in "YX"]
        planes = np.arange(math.prod(layout.shape[i] for i in others), dtype=np.int64)
        planes = planes.reshape([layout.shape[i] for i in others])
        self._plane_of = (planes if ch is None else planes.take(self.channel, axis=others.index(ch))).ravel()
        pages = layout.series if layout.series is not None else self._tif.pages
        complete = _guarded(self.path, _complete_pages, pages, layout.page_shape)
        return int(np.searchsorted(self._plane_of // self._planes_per_page, complete))

    @property
    def truncated(self):
        return self.frames_expected is None or self.frames < self.frames_expected

    def _shortfall(self):
        if self.frames_expected is None:
            return (f"{self.path} is cut short after {self.frames} complete frames (its pages break off: "
                    f"how many frames it held is unknown)")
        return f"{self.path} ends after {self.frames} complete frames of the {self.frames_expected} it announces"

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
            cut = f" ({self._shortfall()})" if self.truncated else ""
            raise ValueError(f"frames {start} .. {stop - 1} are outside the recording's "
                             f"{self.frames} frames{cut}")
        a = self._read_file(start, stop) if self._file is not None else self._read_pages(start, stop)
        if not a.dtype.isnative:
            a = a.byteswap().view(a.dtype.newbyteorder("="))
        elif not a.flags.aligned:
            a = a.copy()
        return a

    def _read_file(self, start, stop):
        a = np.empty((stop - start, *self._block), self._filedtype)
        self._file.seek(self._offset + start * a[0].nbytes)
        if self._file.readinto(memoryview(a).cast("B")) != a.nbytes:
            raise ValueError(f"recording {self.path} ends before frame {stop - 1}")
        if self._in_block is not None:
            a = a.take(self.channel, axis=1 + self._in_block)
        return a.reshape(stop - start, self.rows, self.cols)

    def _read_pages(self, start, stop):
        """The pages that hold frames start .. stop - 1, their planes with Y and X last, and of
        those the frames' planes."""
        page, plane = np.divmod(self._plane_of[start:stop], self._planes_per_page)
        key = np.unique(page)
        try:
            a = self._tif.asarray(key=[int(k) for k in key], series=self._series)
        except Exception as e:
            raise ValueError(f"recording {self.path}: frames {start} .. {stop - 1} cannot be decoded: {e}") from e
        a = np.moveaxis(a.reshape(key.size, *self._page_shape),
                        [1 + self._page_axes.index("Y"), 1 + self._page_axes.index("X")], [-2, -1])
        return a.reshape(-1, self.rows, self.cols)[np.searchsorted(key, page) * self._planes_per_page + plane]

    def chunks(self, size):
        for start in range(0, self.frames, size):
            stop = min(start + size, self.frames)
            yield start, self.read(start, stop)


def _open_tiff(path):
    """The file opened by tifffile; a file it cannot read is a ValueError naming it (a missing
    or unreadable file stays the OSError it is)."""
    import tifffile
    try:
        return tifffile.TiffFile(path)
    except OSError:
        raise
    except Exception as e:
        raise ValueError(f"{path} is not a readable TIFF file: {e}") from e


def _guarded(path, f, *args):
    """f(*args) on an open TIFF file: any error tifffile raises on a damaged file becomes a
    ValueError naming it."""
    try:
        return f(*args)
    except OSError:
        raise
    except Exception as e:
        raise ValueError(f"{path} is a damaged TIFF file: {e}") from e


def _layout(tif):
    """The first series as the file announces it, or None in a file without images."""
    if not tif.series:
        return None
    s = tif.series[0]
    if tif.is_imagej and s.kind in ("generic", "uniform"):
        return _imagej_layout(tif) or _series_layout(s)
    if tif.is_shaped and s.kind == "shaped":
        return _shaped_layout(tif, s) or _series_layout(s)
    return _series_layout(s)


def _series_layout(s):
    axes, shape = _squeezed(s.axes, s.shape)
    offset = None if s.is_multifile else s.dataoffset
    return _Layout(axes, shape, s, offset, s.keyframe.shape, s.dtype, s.kind in COUNTED_KINDS)


def _imagej_layout(tif):
    """The hyperstack of an ImageJ file whose data end before its announced planes (tifffile
    then refuses it): ImageJ stores the planes one after another from the first page's data
    on. None when the data do not end early or the metadata are invalid."""
    meta, page = tif.imagej_metadata, tif.pages.first
    sizes = {"T": int(meta.get("frames", 1)), "Z": int(meta.get("slices", 1)), "C": int(meta.get("channels", 1))}
    if "S" in page.axes and sizes["C"] == page.shape[page.axes.index("S")]:
        sizes["C"] = 1  # samples declared as channels
    order = IMAGEJ_ORDERS.get(str(meta.get("order", "czt")).lower(), "TZC")
    axes, shape = order, tuple(sizes[a] for a in order)
    images = int(meta.get("images", 1))
    if math.prod(shape) == 1 and images > 1:
        axes, shape = "I", (images,)
    planes = math.prod(shape)
    if min(shape) < 1 or not page.is_final or page.dataoffsets[0] + planes * page.nbytes <= tif.filehandle.size:
        return None
    return _Layout(*_squeezed(axes + page.axes, shape + page.shape), None, page.dataoffsets[0], page.shape, page.dtype,
                   True)


def _shaped_layout(tif, s):
    """The shape a file written by tifffile announces where its pages end before it (tifffile
    then falls back to its first page); None when the series is whole."""
    meta, page = tif.shaped_metadata[0], tif.pages.first
    shape = tuple(int(n) for n in meta["shape"])
    if math.prod(shape) <= math.prod(s.shape) or shape[len(shape) - len(page.shape):] != page.shape:
        return None
    axes = str(meta.get("axes", ""))
    if len(axes) != len(shape):
        axes = "Q" * (len(shape) - len(page.axes)) + page.axes
    return _Layout(*_squeezed(axes, shape), None, None, page.shape, page.dtype, True)


def _squeezed(axes, shape):
    """Axes and shape without the axes of length 1 (Y and X stay)."""
    keep = [i for i, (a, n) in enumerate(zip(axes, shape)) if n != 1 or a in "YX"]
    return "".join(axes[i] for i in keep), tuple(int(shape[i]) for i in keep)


def _channel_axis(path, axes, shape):
    """Index of the series' channel axis (C or S), None without one; a series that is not
    planes of Y x X over T, Z, I and Q with at most one channel axis is refused."""
    if not AXES_PATTERN.fullmatch(axes) or sum(axes.count(a) for a in CHANNEL_AXES) > 1:
        raise ValueError(f"{path} has axes {axes} of shape {shape}: frames must be planes of Y x X over "
                         f"time (T), focus (Z) or a sequence (I, Q), with at most one channel axis (C or S)")
    return next((i for i, a in enumerate(axes) if a in CHANNEL_AXES), None)


def _channel(path, layout, ch, channel):
    """The channel to read: required when the series has a channel axis, and within it."""
    count = 1 if ch is None else layout.shape[ch]
    if channel is None:
        if ch is not None:
            raise ValueError(f"{path} has axes {layout.axes} of shape {layout.shape}: it holds {count} channels "
                             f"({layout.axes[ch]}); choose one of channels 0 .. {count - 1}")
        return 0
    return _check.integer(f"{path}: channel", channel, 0, count - 1)


def _page_axes(path, layout):
    """How many of the series' last axes one page holds."""
    size = math.prod(layout.page_shape)
    n = next((n for n in range(2, len(layout.shape) + 1) if math.prod(layout.shape[-n:]) == size), None)
    if n is None:
        raise ValueError(f"{path}: pages of shape {layout.page_shape} do not make up the series' "
                         f"shape {layout.shape}")
    return n


def _complete_pages(pages, shape):
    """How many pages from the first are there, of the series' shape, with all their data
    inside their file."""
    for i in range(len(pages)):
        try:
            p = pages[i]
        except Exception:  # a page missing or damaged: the readable ones end before it
            return i
        size = None if p is None else p.parent.filehandle.size
        if p is None or p.shape != shape or any(o + n > size for o, n in zip(p.dataoffsets, p.databytecounts)):
            return i
    return len(pages)


def _pages_cut_short(tif):
    """Whether the last page tifffile found points on to a next page that is not in the file:
    the file was cut short, and how many frames it held is unknown."""
    fmt, fh = tif.tiff, tif.filehandle
    try:
        fh.seek(tif.pages[len(tif.pages) - 1].offset)
    except Exception:
        return True
    count = fh.read(fmt.tagnosize)
    if len(count) < fmt.tagnosize:
        return True
    fh.seek(struct.unpack(fmt.tagnoformat, count)[0] * fmt.tagsize, 1)
    following = fh.read(fmt.offsetsize)
    return len(following) < fmt.offsetsize or struct.unpack(fmt.offsetformat, following)[0] != 0


def _frame_interval(tif):
    """(seconds or None, source or None) from the file's ImageJ or OME-XML metadata."""
    found = _imagej_interval(tif.imagej_metadata or {})
    if found is None and tif.is_ome:
        found = _ome_interval(tif.ome_metadata)
    return found or (None, None)


def _seconds(value, unit):
    scale = SECONDS.get(str(unit).strip().lower())
    if scale is None:
        raise ValueError(f"unknown unit {unit!r}")
    try:
        return float(value) * scale
    except (TypeError, ValueError):
        raise ValueError(f"{value!r} is not a number") from None


def _interval(source, value, unit):
    """(seconds, source) for `value` in `unit`, or (None, source saying why it is not used)."""
    try:
        v = _seconds(value, unit)
    except ValueError as e:
        return None, f"{source}: {e}"
    if not (math.isfinite(v) and v > 0):
        return None, f"{source}: not a positive finite interval"
    return v, source


def _imagej_interval(meta):
    if "finterval" not in meta:
        return None
    unit = meta.get("tunit")
    source = f"ImageJ finterval {meta['finterval']} {unit if unit is not None else 's (no tunit)'}"
    return _interval(source, meta["finterval"], "s" if unit is None else unit)


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _ome_interval(xml):
    """Pixels@TimeIncrement of the first image, else the DeltaT of its first plane and of the
    next plane of the same channel and focus."""
    try:
        pixels = next((e for e in ElementTree.fromstring(xml).iter() if _local(e.tag) == "Pixels"), None)
    except ElementTree.ParseError as e:
        return None, f"OME-XML unreadable: {e}"
    if pixels is None:
        return None
    if pixels.get("TimeIncrement") is not None:
        value, unit = pixels.get("TimeIncrement"), pixels.get("TimeIncrementUnit", "s")
        return _interval(f"OME TimeIncrement {value} {unit}", value, unit)
    planes = [e for e in pixels if _local(e.tag) == "Plane"]
    where = [(p.get("TheC"), p.get("TheZ")) for p in planes]
    j = next((j for j in range(1, len(planes)) if where[j] == where[0]), None)
    if j is None or planes[0].get("DeltaT") is None or planes[j].get("DeltaT") is None:
        return None
    source = f"OME DeltaT of planes 0 and {j}"
    try:
        t0, t1 = (_seconds(p.get("DeltaT"), p.get("DeltaTUnit", "s")) for p in (planes[0], planes[j]))
    except ValueError as e:
        return None, f"{source}: {e}"
    return _interval(source, t1 - t0, "s")


def read_stack(path, channel=None):
    """A Z-stack TIFF: an ImageJ hyperstack with Z and T as Z slices x T frames x rows x cols;
    any other file as frames x rows x cols, one frame per plane, to be grouped into slices by
    Calibration.from_stack's frames_per_slice. The file is checked as a Recording's is, and
    one cut short is refused."""
    with Recording(path, channel) as r:
        if r.truncated:
            raise ValueError(f"Z-stack {r._shortfall()}")
        a = r.read(0, r.frames)
        axes, shape = r._frame_axes, r._frame_shape
    if sorted(axes) == ["T", "Z"]:
        a = a.reshape(*shape, *a.shape[1:])
        return np.ascontiguousarray(np.moveaxis(a, axes.index("Z"), 0))
    return a


def write_recording(path, frames, frame_interval=None, bigtiff=False):
    """Writes frames (frames x rows x cols array, or an iterable of rows x cols frames with
    `frames` given as (iterable, count, rows, cols, dtype)) as an ImageJ hyperstack, or with
    `bigtiff` as an OME-TIFF BigTIFF; frame_interval (seconds) goes into the metadata of either."""
    import tifffile
    if frame_interval is not None:
        frame_interval = _check.number("frame_interval", frame_interval, positive=True)
    if isinstance(frames, tuple):
        it, n, rows, cols, dtype = frames
        data, given = iter(it), dict(shape=(n, rows, cols), dtype=dtype)
    else:
        data, given = frames, {}
        n, rows, cols, dtype = *np.shape(frames), np.asarray(frames).dtype
    if bigtiff:
        kind = dict(bigtiff=True, metadata=None, description=_ome_description(n, rows, cols, dtype, frame_interval))
    else:
        timing = {} if frame_interval is None else {"finterval": frame_interval, "tunit": "s"}
        kind = dict(imagej=True, metadata={"axes": "TYX", **timing})
    # One grey page per frame: without it tifffile stores 3 or 4 frames as the samples of one page.
    tifffile.imwrite(path, data, photometric="minisblack", **given, **kind)


def _ome_description(n, rows, cols, dtype, frame_interval):
    """OME-XML for n frames of rows x cols, written in the first page ahead of the pixels, so
    that a file cut short still says how many frames it held and at what interval."""
    import tifffile
    ome = tifffile.OmeXml()
    timing = {} if frame_interval is None else {"TimeIncrement": frame_interval, "TimeIncrementUnit": "s"}
    ome.addimage(np.dtype(dtype), (n, rows, cols), (n, 1, 1, rows, cols, 1), axes="TYX", **timing)
    return ome.tostring()
