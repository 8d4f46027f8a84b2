"""The Vandrel export and the three Kestrum exports, called through handles exactly as a
host application calls them. For tracking recordings use Session, which copies nothing."""
import ctypes

import numpy as np

from . import _check, _lib
from .handles import Block
from .tables import check_table_list


def vandrel(images, x, y, tables, cross, crossthickness=1, status=None, threadsperblock=0, imagesperblock=8,
            beadsperblock=4, radimagesperblock=1, radbeadsperblock=1):
    """One call of the Vandrel export on `images` (uint8, images x rows x cols) for beads at
    rough positions x, y with their BeadTables. Returns a dict of xout, yout, zout (images x
    beads float32), status (per bead), threadsused and the status text. The default launch
    shapes put a GPU's warp of 8 x 4 pairs in every pair block; shapes never change results."""
    _check.array("images", images, [np.uint8], 3)
    n, rows, cols = images.shape
    if n < 1 or rows < 1 or cols < 1:
        raise ValueError(f"images must hold at least one image of at least one pixel, not shape {images.shape}")
    cross = _check.integer("cross", cross, 5)
    crossthickness = _check.integer("crossthickness", crossthickness, 1)
    launch = [_check.integer(k, v, 0) for k, v in (("threadsperblock", threadsperblock),
                                                    ("imagesperblock", imagesperblock),
                                                    ("beadsperblock", beadsperblock),
                                                    ("radimagesperblock", radimagesperblock),
                                                    ("radbeadsperblock", radbeadsperblock))]
    x = _check.positions("x", x)
    y = _check.positions("y", y, x.size)
    beads = x.size
    _check.beads_inside(x, y, rows, cols, cross)
    check_table_list(tables, beads, cross)
    if status is None:
        status = np.ones(beads, np.uint8)
    else:
        status = np.asarray(status)
        if status.shape != (beads,):
            raise ValueError(f"status must hold {beads} values, not shape {status.shape}")
        status = (status != 0).astype(np.uint8)

    blocks = []  # every block stays alive until the call has returned
    def block(*a, **k):
        b = Block(*a, **k)
        blocks.append(b)
        return b
    bx, by = block([beads], np.int32, x), block([beads], np.int32, y)
    bimage = block([n, rows, cols], np.uint8, images)
    bxout, byout, bzout = (block([n, beads], np.float32) for _ in range(3))
    bstatus = block([beads], np.uint8, status)
    bthreads = block([1], np.float32, [-1.0])
    cluster = block([beads], np.uint8, count=beads * ctypes.sizeof(_lib.CalibrationRecord))
    for b, t in enumerate(tables):
        cos = block([t.cosband.shape[0]], np.float32, t.cosband)
        amp = block(list(t.amplitudes.shape), np.float32, t.amplitudes)
        cork = block(list(t.corkscrews.shape), np.complex64, t.corkscrews)
        real = block(list(t.Real.shape), np.float32, t.Real)
        record = _lib.CalibrationRecord(forgetradius=t.forgetradius, cosband=cos.handle, amplitudes=amp.handle,
                                        corkscrews=cork.handle, Real=real.handle)
        start = 4 + b * ctypes.sizeof(record)  # records are packed from byte 4
        cluster.bytes[start:start + ctypes.sizeof(record)] = np.frombuffer(bytes(record), np.uint8)
    text = ctypes.create_string_buffer(_lib.C["VANDREL_STATUS_TEXT_MAX"] + 1)
    _lib.Vandrel(*launch, bx.handle, by.handle, cross, crossthickness, bimage.handle, bxout.handle, byout.handle,
                 bzout.handle, cluster.handle, bstatus.handle, text, bthreads.handle)
    return {"xout": bxout.elements().reshape(n, beads), "yout": byout.elements().reshape(n, beads),
            "zout": bzout.elements().reshape(n, beads), "status": bstatus.elements(),
            "threadsused": float(bthreads.elements()[0]), "message": text.value.decode(errors="replace")}


def _image(name, image):
    """A Kestrum image: an Array2d block of doubles."""
    _check.array(name, image, [np.uint8, np.uint16, np.float32, np.float64], 2, contiguous=False)
    if image.shape[0] < 1 or image.shape[1] < 1:
        raise ValueError(f"{name} must hold at least one pixel")
    return Block(list(image.shape), np.float64, image)


def _kestrum_tables(tables, cross):
    """Kestrum's table blocks: Real and amplitudes Array2d double, bandpass Array1dComplex
    (w, 0) and corkscrews Array2dComplex double, from tables scaled for Kestrum."""
    required = ("Real", "amplitudes", "corkscrews", "bandpass", "forgetradius")
    if not isinstance(tables, dict) or any(k not in tables for k in required):
        raise ValueError(f"tables must be a dict with {', '.join(required)}")
    f = _check.integer("tables['forgetradius']", tables["forgetradius"], 0, cross // 2 - 1)
    radii = cross // 2 - f
    real = _check.array("tables['Real']", np.asarray(tables["Real"]), [np.float64], 2, False)
    amp = _check.array("tables['amplitudes']", np.asarray(tables["amplitudes"]), [np.float64], 2, False)
    cork = _check.array("tables['corkscrews']", np.asarray(tables["corkscrews"]), [np.complex128], 2, False)
    band = _check.array("tables['bandpass']", np.asarray(tables["bandpass"]), [np.float64, np.complex128], 1, False)
    if real.shape[0] < 1 or real.shape[1] != radii:
        raise ValueError(f"tables['Real'] must be slices x {radii}, not {real.shape}")
    for k, a in (("amplitudes", amp), ("corkscrews", cork)):
        if a.shape[0] < real.shape[0] or a.shape[1] < radii:
            raise ValueError(f"tables['{k}'] must be at least {real.shape[0]} x {radii}, not {a.shape}")
    if band.shape[0] < cross - 1:
        raise ValueError(f"tables['bandpass'] must hold at least cross - 1 = {cross - 1} weights")
    return f, [Block(list(real.shape), np.float64, real), Block(list(amp.shape), np.float64, amp),
               Block([band.shape[0]], np.complex128, band.astype(np.complex128)),
               Block(list(cork.shape), np.complex128, cork)]


def _kestrum_bead(image, x, y, cross, crossthickness=1):
    x = _check.integer("x", x)
    y = _check.integer("y", y)
    cross = _check.integer("cross", cross, 5)
    crossthickness = _check.integer("crossthickness", crossthickness, 1)
    _check.beads_inside(np.array([x]), np.array([y]), image.shape[0], image.shape[1], cross)
    return x, y, cross, crossthickness


def kestrum(image, x, y, tables, cross, crossthickness=1):
    """X, Y and Z of one bead through the Kestrum export. `tables` holds Real, amplitudes
    (float64), corkscrews (complex128), bandpass (cross - 1 weights) and forgetradius, scaled
    for Kestrum (beadtrack.trackcal.build_tables(..., tracker="kestrum") builds them from a
    Z-stack). Returns (index, x, y, z)."""
    im = _image("image", image)
    x, y, cross, crossthickness = _kestrum_bead(image, x, y, cross, crossthickness)
    f, (real, amp, band, cork) = _kestrum_tables(tables, cross)
    index, xo, yo, zo = ctypes.c_int32(), ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    inp = _lib.XYZTrackInData(x=x, y=y, cross=cross, crossthickness=crossthickness, forgetradius=f,
                              image=im.handle, Real=real.handle, amplitudes=amp.handle, bandpass=band.handle,
                              corkscrews=cork.handle)
    out = _lib.XYZTrackOutData(index=ctypes.addressof(index), xout=ctypes.addressof(xo), yout=ctypes.addressof(yo),
                               zout=ctypes.addressof(zo))
    _lib.Kestrum(inp, out)
    return index.value, xo.value, yo.value, zo.value


def calibration(image, x, y, cross, crossthickness=1):
    """Kestrum's Calibration export: the bead's centre (x, y) and its radial profile of
    cross // 2 samples around it."""
    im = _image("image", image)
    x, y, cross, crossthickness = _kestrum_bead(image, x, y, cross, crossthickness)
    profile = Block([cross // 2], np.float64)
    xo, yo = ctypes.c_double(), ctypes.c_double()
    _lib.Calibration(x, y, cross, crossthickness, im.handle, ctypes.addressof(xo), ctypes.addressof(yo),
                     profile.handle)
    return xo.value, yo.value, profile.elements()


def radial_profile(image, x, y, cross):
    """Kestrum's RadialProfile export: cross // 2 samples around the centre (x, y)."""
    im = _image("image", image)
    x = _check.number("x", x)
    y = _check.number("y", y)
    cross = _check.integer("cross", cross, 5)
    profile = Block([cross // 2], np.float64)
    _lib.RadialProfile(cross, x, y, profile.handle, im.handle)
    return profile.elements()
