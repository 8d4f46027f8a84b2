"""Library Trackcal: a bead's calibration tables built from a Z-stack of camera frames, and
its band-pass weights."""
import ctypes

import numpy as np

from . import _check, _lib

_PIXELTYPES = {np.dtype(np.uint8): "TRACKCAL_UINT8", np.dtype(np.uint16): "TRACKCAL_UINT16",
               np.dtype(np.float32): "TRACKCAL_FLOAT32", np.dtype(np.float64): "TRACKCAL_FLOAT64"}


class TrackcalError(RuntimeError):
    """A build the library refused; the message is the library's."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _status(rc):
    if rc != _lib.C["TRACKCAL_OK"]:
        message = _lib.TrackcalMessage().decode(errors="replace")
        if rc in (_lib.C["TRACKCAL_ERROR_WINDOW"], _lib.C["TRACKCAL_ERROR_UNMEASURABLE"],
                  _lib.C["TRACKCAL_ERROR_INTERNAL"]):
            raise TrackcalError(rc, message)
        raise ValueError(message)


def ring_band_pass(cross, wavelength):
    """The band-pass weights (cross - 1, float64) for rings of spacing `wavelength` pixels."""
    cross = _check.integer("cross", cross, 5)
    wavelength = _check.number("wavelength", wavelength, positive=True)
    w = np.zeros(cross - 1, np.float64)
    _status(_lib.TrackcalRingBandPass(cross, wavelength, w.ctypes.data, w.size))
    return w


def band_pass(cross, centre, halfwidth):
    cross = _check.integer("cross", cross, 5)
    centre = _check.number("centre", centre)
    halfwidth = _check.number("halfwidth", halfwidth, positive=True)
    w = np.zeros(cross - 1, np.float64)
    _status(_lib.TrackcalBandPass(cross, centre, halfwidth, w.ctypes.data, w.size))
    return w


def table_size(cross, forgetradius, slices):
    radii, elements = ctypes.c_int32(), ctypes.c_int32()
    _status(_lib.TrackcalTableSize(cross, forgetradius, slices, ctypes.byref(radii), ctypes.byref(elements)))
    return radii.value, elements.value


def check_stack(stack, name="stack"):
    """A Z-stack as slices x frames per slice x rows x cols, columns packed."""
    _check.array(name, stack, list(_PIXELTYPES), 4, contiguous=False)
    if min(stack.shape) < 1:
        raise ValueError(f"{name} must hold at least one slice, frame and pixel, not shape {stack.shape}")
    if stack.strides[3] != stack.itemsize:
        raise ValueError(f"{name} must have packed columns")
    if stack.strides[2] < stack.shape[3] * stack.itemsize or stack.strides[2] > 2**31 - 1:
        raise ValueError(f"{name} must have a row pitch of at least one row and within int32")
    return stack


def _build_arguments(stack, x, y, cross, crossthickness, forgetradius, bandpass, tracker):
    check_stack(stack)
    slices, fps, rows, cols = stack.shape
    x = _check.integer("x", x)
    y = _check.integer("y", y)
    cross = _check.integer("cross", cross, 5)
    crossthickness = _check.integer("crossthickness", crossthickness, 1)
    forgetradius = _check.integer("forgetradius", forgetradius, 0, cross // 2 - 1)
    _check.beads_inside(np.array([x]), np.array([y]), rows, cols, cross)
    bandpass = _check.array("bandpass", np.asarray(bandpass, dtype=np.float64), [np.float64], 1)
    if bandpass.size != cross - 1 or not np.all(np.isfinite(bandpass)):
        raise ValueError(f"bandpass must hold cross - 1 = {cross - 1} finite weights, not {bandpass.size}")
    if tracker not in ("vandrel", "kestrum"):
        raise ValueError(f"tracker must be 'vandrel' or 'kestrum', not {tracker!r}")
    base = stack.ctypes.data
    frames = (ctypes.c_void_p * (slices * fps))(
        *[base + s * stack.strides[0] + f * stack.strides[1] for s in range(slices) for f in range(fps)])
    head = [ctypes.addressof(frames), _lib.C[_PIXELTYPES[stack.dtype]], rows, cols, stack.strides[2], slices, fps,
            x, y, cross, crossthickness, forgetradius,
            _lib.C["TRACKCAL_VANDREL" if tracker == "vandrel" else "TRACKCAL_KESTRUM"], bandpass.ctypes.data,
            bandpass.size]
    return head, frames, bandpass, table_size(cross, forgetradius, slices)


def build_tables(stack, x, y, cross, crossthickness, forgetradius, bandpass, tracker="vandrel"):
    """The tables of the bead at rough position (x, y) in `stack` (slices x frames per slice x
    rows x cols; the frames of a slice are averaged), built by library Trackcal for `tracker`
    ("vandrel": float32, or "kestrum": float64), every slice's profile around the centre
    measured in it. Returns (Real, amplitudes, corkscrews, xcentre, ycentre) with the measured
    centre of every slice."""
    head, _keep, _band, (radii, elements) = _build_arguments(stack, x, y, cross, crossthickness, forgetradius,
                                                             bandpass, tracker)
    slices = stack.shape[0]
    t = np.float32 if tracker == "vandrel" else np.float64
    real, amp = np.zeros(elements, t), np.zeros(elements, t)
    cork = np.zeros(2 * elements, t)
    xc, yc = np.zeros(slices), np.zeros(slices)
    build = _lib.TrackcalBuildTablesFloat if tracker == "vandrel" else _lib.TrackcalBuildTables
    _status(build(*head, real.ctypes.data, amp.ctypes.data, cork.ctypes.data, elements, xc.ctypes.data,
                  yc.ctypes.data, slices))
    ct = np.complex64 if tracker == "vandrel" else np.complex128
    return (real.reshape(slices, radii), amp.reshape(slices, radii), cork.view(ct).reshape(slices, radii), xc, yc)


def build_tables_at(stack, x, y, cross, crossthickness, forgetradius, bandpass, xcentre, ycentre, rows_per_slice=1):
    """Tables for library Vandrel (float32) as build_tables, with the profile of slice s taken
    around the given centre (xcentre[s], ycentre[s]), on a z grid rows_per_slice times finer
    than the stack's: (slices - 1) * rows_per_slice + 1 rows, row s * rows_per_slice + k at
    slice s + k / rows_per_slice, interpolated between slices (see trackcal.h). Returns (Real,
    amplitudes, corkscrews)."""
    rows_per_slice = _check.integer("rows_per_slice", rows_per_slice, 1)
    head, _keep, _band, _ = _build_arguments(stack, x, y, cross, crossthickness, forgetradius, bandpass, "vandrel")
    slices = stack.shape[0]
    rows = (slices - 1) * rows_per_slice + 1
    radii, elements = table_size(cross, forgetradius, rows)
    xc = np.ascontiguousarray(xcentre, np.float64)
    yc = np.ascontiguousarray(ycentre, np.float64)
    for name, c in (("xcentre", xc), ("ycentre", yc)):
        if c.shape != (slices,) or not np.all(np.isfinite(c)):
            raise ValueError(f"{name} must hold {slices} finite centres, one per slice")
    real, amp = np.zeros(elements, np.float32), np.zeros(elements, np.float32)
    cork = np.zeros(2 * elements, np.float32)
    _status(_lib.TrackcalBuildTablesFloatAtFine(*head, xc.ctypes.data, yc.ctypes.data, slices, rows_per_slice,
                                                real.ctypes.data, amp.ctypes.data, cork.ctypes.data, elements))
    return real.reshape(rows, radii), amp.reshape(rows, radii), cork.view(np.complex64).reshape(rows, radii)
