"""Calibration of every bead from a Z-stack: centres measured per slice and smoothed over the
stack, the ring frequency from the profiles' mean spectrum, the tables from library Trackcal,
flat z ranges flagged; saved and loaded as one self-describing HDF5 file."""
import warnings

import numpy as np

from . import _check, exports, trackcal
from .bandchoice import GROSS, choose_band
from .find import find_beads
from .tables import BeadTables

FORMAT = "beadtrack-calibration"
FORMAT_VERSION = 1


class FormatError(ValueError):
    """A file that is not of the expected format or of a format version this package does not read."""


def check_format(f, path, fmt, version, kind):
    """Refuses an open HDF5 file `f` unless it holds format `fmt` of a version from 1 to
    `version`; `kind` names the file's kind in the message."""
    if f.attrs.get("format") != fmt:
        raise FormatError(f"{path} is not a beadtrack {kind} file")
    found = int(f.attrs.get("format_version", -1))
    if found > version:
        raise FormatError(f"{path} has {kind} format version {found}, newer than version "
                          f"{version} that this beadtrack reads: update beadtrack to load it")
    if found < 1:
        raise FormatError(f"{path} has no valid format version")


def _mirrored_spectrum(profiles):
    """Mean power spectrum of the profiles mirrored into cross - 1 points, as the trackers
    mirror them (bin k: k cycles over cross - 1 pixels), mean removed."""
    r = profiles.shape[-1]
    p = profiles.reshape(-1, r)
    a = np.concatenate([p[:, :0:-1], p], axis=1)  # r - 1 + r = cross - 1 points (even cross)
    a = a - a.mean(axis=1, keepdims=True)
    return (np.abs(np.fft.fft(a, axis=1)) ** 2).mean(axis=0)


def _peak_bin(spectrum):
    """Sub-bin position of the largest bin among 1 .. n // 2 (parabolic interpolation)."""
    half = spectrum[:spectrum.size // 2 + 1]
    k = 1 + int(np.argmax(half[1:]))
    if 1 < k < half.size - 1:
        a, b, c = np.log(half[k - 1:k + 2] + 1e-300)
        d = a - 2 * b + c
        if d < 0:
            return k + 0.5 * (a - c) / d
    return float(k)


def _profiles(stack, rough, smoothed, cross):
    """Radial profiles (beads x slices x cross // 2) around the smoothed centres, on each
    slice's mean frame."""
    beads, slices = smoothed.shape[:2]
    profiles = np.zeros((beads, slices, cross // 2))
    for b in range(beads):
        x0 = max(0, rough[0][b] - cross)
        y0 = max(0, rough[1][b] - cross)
        for s in range(slices):
            tile = stack[s, :, y0:rough[1][b] + cross + 1, x0:rough[0][b] + cross + 1].astype(np.float64).mean(0)
            profiles[b, s] = exports.radial_profile(tile, smoothed[b, s, 0] - x0, smoothed[b, s, 1] - y0, cross)
    return profiles


def _tables(stack, rough, centres, cross, crossthickness, forgetradius, bandpass):
    """Every bead's Real, amplitudes and corkscrews (beads x slices x radii) from Trackcal, the
    profile of slice s around centres[b, s]."""
    beads, slices = len(rough[0]), stack.shape[0]
    radii = cross // 2 - forgetradius
    Real = np.zeros((beads, slices, radii), np.float32)
    amplitudes = np.zeros_like(Real)
    corkscrews = np.zeros((beads, slices, radii), np.complex64)
    for b in range(beads):
        Real[b], amplitudes[b], corkscrews[b] = trackcal.build_tables_at(
            stack, rough[0][b], rough[1][b], cross, crossthickness, forgetradius, bandpass, centres[b, :, 0],
            centres[b, :, 1])
    return Real, amplitudes, corkscrews


def _bead_tables(Real, amplitudes, corkscrews, bandpass, forgetradius):
    """Every bead's BeadTables from the calibration's arrays."""
    return [BeadTables(np.ascontiguousarray(Real[b]), np.ascontiguousarray(amplitudes[b]),
                       np.ascontiguousarray(corkscrews[b]), bandpass.astype(np.float32), int(forgetradius))
            for b in range(Real.shape[0])]


def smooth_centres(c, degree=2):
    """A polynomial of `degree` in the slice index fitted to the centres of one bead, with one
    pass of rejecting slices more than three robust deviations off; the bead does not move
    while the focus does, so what is left is the stage's slow drift."""
    s = np.arange(c.size, dtype=np.float64)
    degree = min(degree, c.size - 1)
    keep = np.isfinite(c)
    for _ in range(2):
        coef = np.polyfit(s[keep], c[keep], degree)
        res = c - np.polyval(coef, s)
        mad = 1.4826 * np.median(np.abs(res[keep])) + 1e-9
        keep = np.isfinite(c) & (np.abs(res) <= 3 * mad)
    return np.polyval(coef, s)


def flat_slices(corkscrews, fraction=0.2):
    """Slices where a bead's profiles change too little from slice to slice to give Z: the
    change of the filtered profile around slice s, relative to its size, below `fraction` of
    the median change over the stack."""
    c = np.asarray(corkscrews, np.complex128)
    if c.shape[0] < 3:
        return np.zeros(c.shape[0], bool)
    d = np.linalg.norm(np.diff(c, axis=0), axis=1) / (np.linalg.norm(c, axis=1).mean() + 1e-300)
    change = np.empty(c.shape[0])
    change[0], change[-1] = d[0], d[-1]
    change[1:-1] = 0.5 * (d[:-1] + d[1:])
    return change <= fraction * np.median(change)


def ranges(flags):
    """(first, last) slice of every run of True flags."""
    out, start = [], None
    for s, f in enumerate(list(flags) + [False]):
        if f and start is None:
            start = s
        elif not f and start is not None:
            out.append((start, s - 1))
            start = None
    return out


class Calibration:
    """Tables of every bead for library Vandrel, with what they came from.

    Attributes: positions (beads x 2: rough x, y in the stack), centres and smoothed
    (beads x slices x 2), profiles (beads x slices x cross // 2, around the smoothed centres),
    spectrum (mean power spectrum of the mirrored profiles), ring_period (pixels; ring
    frequency 1 / ring_period cycles per pixel), bandpass, Real, amplitudes (beads x slices x
    radii float32), corkscrews (complex64), flat (beads x slices), pixel_size (nm),
    slice_step (nm, stage step), focal_shift (factor on the stage step for the
    refractive-index mismatch), cross, crossthickness, forgetradius, frames_per_slice.

    How the band was chosen (None in files written before the choice was measured):
    band_choice ("held-out": chosen by held-out Z error, or "given": ring period set by the
    caller), band_halfwidth (bins), band_candidates (N x 3: period px, half-width bins,
    forgetradius) with band_scores_nm (N: median over beads of the held-out RMS Z error),
    heldout_slice (the true stack slice of every held-out frame), heldout_z (beads x frames:
    their Z in stack slices with the chosen band), heldout_error_nm (beads: RMS over the middle
    of the stack) and ambiguous (beads x slices: held-out Z more than GROSS slices off)."""

    band_choice = band_halfwidth = band_candidates = band_scores_nm = None
    heldout_slice = heldout_z = heldout_error_nm = ambiguous = None

    def __init__(self, **fields):
        self.__dict__.update(fields)

    @property
    def beads(self):
        return self.positions.shape[0]

    @property
    def slices(self):
        return self.Real.shape[1]

    @property
    def ring_frequency(self):
        """Cycles per pixel."""
        return 1.0 / self.ring_period

    def z_nm(self, z_slices):
        """Heights in nm from calibration slices (the focal shift applied)."""
        return np.asarray(z_slices, np.float64) * self.slice_step * self.focal_shift

    def bead_tables(self, b):
        return _bead_tables(self.Real[b:b + 1], self.amplitudes[b:b + 1], self.corkscrews[b:b + 1], self.bandpass,
                            self.forgetradius)[0]

    def tables(self):
        return _bead_tables(self.Real, self.amplitudes, self.corkscrews, self.bandpass, self.forgetradius)

    def flat_ranges(self, b):
        return ranges(self.flat[b])

    def ambiguous_ranges(self, b):
        """Slice ranges where a held-out Z of bead b was far off ([] for a file without them)."""
        return [] if self.ambiguous is None else ranges(self.ambiguous[b])

    def band_warnings(self):
        """One line for every bead whose tables a user should not trust: a held-out Z error
        above one slice step (the lookup does not resolve the stack's own steps), no held-out
        Z at all, ambiguous slices (a Z there may belong to another part of the stack), or
        tables flat over more than a quarter of the stack. Empty for a file without held-out
        results."""
        if self.heldout_error_nm is None:
            return []
        step = self.slice_step * self.focal_shift
        out = []
        for b, e in enumerate(self.heldout_error_nm):
            bead = f"bead {b} at ({self.positions[b, 0]}, {self.positions[b, 1]})"
            if not np.isfinite(e):
                out.append(f"{bead}: no held-out Z measured: its tables are unusable")
            elif e > step:
                out.append(f"{bead}: held-out Z error {e:.1f} nm RMS, more than the slice step of {step:g} nm")
            if self.ambiguous_ranges(b):
                out.append(f"{bead}: ambiguous z ranges (slices) {self.ambiguous_ranges(b)}: held-out Z there "
                           f"was more than {GROSS:g} slices off")
            if self.flat[b].sum() > 0.25 * self.slices:
                out.append(f"{bead}: tables flat over {int(self.flat[b].sum())} of {self.slices} slices")
        return out

    @classmethod
    def from_stack(cls, stack, slice_step, pixel_size, positions=None, frames_per_slice=1, cross=64,
                   crossthickness=1, forgetradius=None, ring_period=None, focal_shift=1.0, centre_degree=2,
                   flat_fraction=0.2):
        """Calibrates from `stack`: slices x rows x cols (frames_per_slice consecutive frames
        make one slice) or slices x frames x rows x cols, 8/16-bit or floating point, the
        slices `slice_step` nm apart, pixels `pixel_size` nm wide. positions: rough (x, y) of
        each bead, found in the middle slice if None. ring_period (pixels) overrides the one
        measured from the profiles. A 4-D stack brings its own frames per slice.

        The band-pass is chosen by the Z error it gives on the stack itself: tables from the
        even frames of every slice (from the even slices when a slice has one frame) track the
        other frames, and of the spectrum's peak and a grid of ring periods and widths the band
        with the smallest median held-out error is kept, then forgetradius at that band. A
        ring_period or forgetradius given is kept as given. Each line of band_warnings() is
        issued as a warning."""
        if not isinstance(stack, np.ndarray):
            raise ValueError("stack must be a numpy array")
        fps = _check.integer("frames_per_slice", frames_per_slice, 1)
        if stack.ndim == 3:
            if stack.shape[0] % fps:
                raise ValueError(f"stack holds {stack.shape[0]} frames, not a multiple of frames_per_slice = {fps}")
            stack = stack.reshape(stack.shape[0] // fps, fps, *stack.shape[1:])
        elif stack.ndim != 4:
            raise ValueError(f"stack must have 3 or 4 dimensions, not shape {stack.shape}")
        if stack.dtype.byteorder not in "=|":
            stack = stack.astype(stack.dtype.newbyteorder("="))
        if stack.strides[3] != stack.itemsize:
            stack = np.ascontiguousarray(stack)
        trackcal.check_stack(stack)
        slices, fps, rows, cols = stack.shape
        if slices < 5:
            raise ValueError(f"stack must hold at least 5 slices, not {slices}")
        slice_step = _check.number("slice_step", slice_step, positive=True)
        pixel_size = _check.number("pixel_size", pixel_size, positive=True)
        focal_shift = _check.number("focal_shift", focal_shift, positive=True)
        cross = _check.integer("cross", cross, 5)
        if cross % 2:
            raise ValueError(f"cross must be even, not {cross}")
        crossthickness = _check.integer("crossthickness", crossthickness, 1)
        if forgetradius is not None:
            forgetradius = _check.integer("forgetradius", forgetradius, 0, cross // 2 - 1)
        if ring_period is not None:
            ring_period = _check.number("ring_period", ring_period, positive=True)
        if positions is None:
            middle = stack[slices // 2].astype(np.float64).mean(axis=0)
            positions = [(c.x, c.y) for c in find_beads(middle, cross) if c.accepted]
            if not positions:
                raise ValueError("stack: no bead found in the middle slice; give positions")
        positions = np.asarray(positions, np.float64)
        if positions.ndim != 2 or positions.shape[1] != 2 or positions.shape[0] < 1:
            raise ValueError(f"positions must be beads x 2 (x, y), not shape {positions.shape}")
        if not np.all(np.isfinite(positions)):
            raise ValueError("positions must be finite")
        positions = np.round(positions)  # rough positions are whole pixels
        rough = _check.positions("positions (x)", positions[:, 0]), _check.positions("positions (y)", positions[:, 1])
        _check.beads_inside(rough[0], rough[1], rows, cols, cross, "positions (x)", "positions (y)")
        beads = positions.shape[0]

        # Centres of every slice, measured by Trackcal's build (a first pass; any band), then
        # smoothed over the stack: every profile below is taken around the smoothed centre.
        probe = trackcal.ring_band_pass(cross, 5.0)
        centres = np.zeros((beads, slices, 2))
        for b in range(beads):
            *_, xc, yc = trackcal.build_tables(stack, rough[0][b], rough[1][b], cross, crossthickness, 0, probe)
            centres[b, :, 0], centres[b, :, 1] = xc, yc
        smoothed = np.stack([np.stack([smooth_centres(centres[b, :, k], centre_degree) for k in range(2)], -1)
                             for b in range(beads)])

        profiles = _profiles(stack, rough, smoothed, cross)
        spectrum = _mirrored_spectrum(profiles)
        measured_period = (cross - 1) / _peak_bin(spectrum)
        def build(part, centres, radius, bandpass):
            return _tables(part, rough, centres, cross, crossthickness, radius, bandpass)

        def held_out_tables(part, centres, radius, bandpass):
            return _bead_tables(*build(part, centres, radius, bandpass), bandpass, radius)
        band = choose_band(stack, rough, smoothed, cross, crossthickness, forgetradius, measured_period,
                           ring_period, held_out_tables)
        period, halfwidth, forgetradius = band.chosen
        forgetradius = int(forgetradius)
        bandpass = trackcal.band_pass(cross, (cross - 1) / period, halfwidth)
        Real, amplitudes, corkscrews = build(stack, smoothed, forgetradius, bandpass)
        flat = np.stack([flat_slices(corkscrews[b], flat_fraction) for b in range(beads)])
        cal = cls(positions=np.stack(rough, -1).astype(np.int32), centres=centres, smoothed=smoothed,
                  profiles=profiles, spectrum=spectrum, ring_period=float(period),
                  measured_ring_period=float(measured_period), ring_period_overridden=ring_period is not None,
                  bandpass=bandpass, Real=Real, amplitudes=amplitudes, corkscrews=corkscrews, flat=flat,
                  pixel_size=pixel_size, slice_step=slice_step, focal_shift=focal_shift, cross=cross,
                  crossthickness=crossthickness, forgetradius=forgetradius, frames_per_slice=fps,
                  **band.fields(slice_step * focal_shift))
        for message in cal.band_warnings():
            warnings.warn(message, stacklevel=2)
        return cal

    # --- HDF5 -----------------------------------------------------------------------------
    _SCALARS = {"pixel_size": ("nm", "width of a camera pixel"),
                "slice_step": ("nm", "stage step between slices"),
                "focal_shift": ("1", "factor on the stage step for the refractive-index mismatch"),
                "cross": ("px", "arm length of the tracker's cross"),
                "crossthickness": ("px", "pixel lines averaged into each arm"),
                "forgetradius": ("1", "innermost radial bins left out of the Z comparison"),
                "ring_period": ("px", "ring spacing the band-pass is centred on (frequency = 1 / period)"),
                "measured_ring_period": ("px", "ring spacing where the profiles' mean spectrum peaks"),
                "ring_period_overridden": ("1", "the ring period was given by the user"),
                "frames_per_slice": ("1", "frames averaged into each slice")}
    _ARRAYS = {"positions": "rough (x, y) of every bead in the stack, px",
               "centres": "measured centre (x, y) of every bead in every slice, px",
               "smoothed": "centre (x, y) smoothed over the stack, around which the profiles are taken, px",
               "profiles": "radial profile of every bead and slice around the smoothed centre",
               "spectrum": "mean power spectrum of the profiles mirrored into cross - 1 points",
               "bandpass": "band-pass weights, cross - 1, bin 0 first",
               "Real": "tables: real part of the filtered profiles, beads x slices x radii",
               "amplitudes": "tables: magnitude of the filtered profiles, beads x slices x radii",
               "corkscrews": "tables: complex filtered profiles, beads x slices x radii",
               "flat": "slices where the bead's profiles change too little to give Z"}
    # How the band was chosen; absent from files written before it was measured (None then).
    _CHOICE_SCALARS = {"band_choice": ("1", "held-out: chosen by held-out Z error; given: ring period set by the user"),
                       "band_halfwidth": ("bins", "half-width of the band-pass's raised cosine")}
    _CHOICE_ARRAYS = {"band_candidates": "bands tried: period px, half-width bins, forgetradius",
                      "band_scores_nm": "median over beads of each band's held-out RMS Z error, nm",
                      "heldout_slice": "true stack slice of every held-out frame",
                      "heldout_z": "held-out Z of every bead and held-out frame with the chosen band, stack slices",
                      "heldout_error_nm": "held-out RMS Z error of every bead over the middle of the stack, nm",
                      "ambiguous": "slices where a held-out Z was more than 5 slices off"}

    def save(self, path, overwrite=False):
        """Writes the calibration file under a temporary name, renamed to `path` once
        complete; an existing file is replaced only with overwrite=True."""
        import h5py
        from .outputs import check_outputs, check_space, replacing
        check_outputs([("calibration", path)], overwrite=overwrite)
        check_space("calibration", path, sum(np.asarray(getattr(self, k)).nbytes for k in self._ARRAYS))
        with replacing(path) as partial, h5py.File(partial, "w") as f:
            f.attrs["format"] = FORMAT
            f.attrs["format_version"] = FORMAT_VERSION
            f.attrs["description"] = ("Calibration tables of beads for library Vandrel, one row per slice; "
                                      "z in nm = slice * slice_step * focal_shift")
            for k, (unit, text) in self._SCALARS.items():
                f.attrs[k] = getattr(self, k)
                f.attrs[k + "_unit"] = unit
            for k, (unit, text) in self._CHOICE_SCALARS.items():
                if getattr(self, k, None) is not None:
                    f.attrs[k] = getattr(self, k)
                    f.attrs[k + "_unit"] = unit
            arrays = {**self._ARRAYS, **self._CHOICE_ARRAYS}
            for k, text in arrays.items():
                if getattr(self, k, None) is not None:
                    d = f.create_dataset(k, data=getattr(self, k))
                    d.attrs["description"] = text

    @classmethod
    def load(cls, path):
        """A calibration file written by save. Anything wrong with it (not HDF5, another
        format, a missing, invalid or inconsistent attribute or dataset) is a ValueError naming
        the file and what is wrong."""
        import h5py
        try:
            f = h5py.File(path, "r")
        except FileNotFoundError:
            raise
        except OSError as e:
            raise FormatError(f"{path} cannot be opened as an HDF5 file: {e}") from e
        with f:
            _read(path, "its format", lambda: check_format(f, path, FORMAT, FORMAT_VERSION, "calibration"))
            return cls(**_read_checked(f, path))


_H5_ERRORS = (OSError, RuntimeError, KeyError, TypeError, ValueError)  # how h5py reports damaged contents


def _read(path, what, read):
    """read(), an error h5py raises on damaged contents turned into a FormatError naming the
    file and `what` was read."""
    try:
        return read()
    except FormatError:
        raise
    except _H5_ERRORS as e:
        raise FormatError(f"{path} is damaged: {what} cannot be read ({e})") from e


def _attribute(f, path, name):
    what = f"attribute {name}"
    if not _read(path, what, lambda: name in f.attrs):
        raise FormatError(f"{path} has no {what}")
    v = _read(path, what, lambda: f.attrs[name])
    return v.item() if isinstance(v, np.generic) or (isinstance(v, np.ndarray) and v.size == 1) else v


def _dataset(f, path, name):
    import h5py
    what = f"dataset {name}"
    d = _read(path, what, lambda: f.get(name))
    if not isinstance(d, h5py.Dataset):
        raise FormatError(f"{path} has no {what}")
    return _read(path, what, lambda: d[()])


def _even_cross(name, v):
    v = _check.integer(name, v, 6)
    if v % 2:
        raise ValueError(f"{name} must be even, not {v}")
    return v


def _flag(name, v):
    if not isinstance(v, (bool, int)) or v not in (0, 1):
        raise ValueError(f"{name} must be true or false, not {v!r}")
    return bool(v)


# Attributes of a calibration file with their checks; forgetradius is checked against cross.
_ATTRIBUTE_CHECKS = {
    "pixel_size": lambda n, v: _check.number(n, v, positive=True),
    "slice_step": lambda n, v: _check.number(n, v, positive=True),
    "focal_shift": lambda n, v: _check.number(n, v, positive=True),
    "ring_period": lambda n, v: _check.number(n, v, positive=True),
    "measured_ring_period": lambda n, v: _check.number(n, v, positive=True),
    "cross": _even_cross,
    "crossthickness": lambda n, v: _check.integer(n, v, 1),
    "frames_per_slice": lambda n, v: _check.integer(n, v, 1),
    "ring_period_overridden": _flag,
}

# What a dataset holds, as its message says it: a test of its dtype, and the dtype the calibration
# keeps it in (None: as stored).
_KINDS = {
    "integers": (lambda t: np.issubdtype(t, np.integer), None),
    "real numbers": (lambda t: np.issubdtype(t, np.integer) or np.issubdtype(t, np.floating), None),
    "float32": (lambda t: np.issubdtype(t, np.integer) or np.issubdtype(t, np.floating), np.float32),
    "complex numbers": (lambda t: np.issubdtype(t, np.complexfloating), np.complex64),
    "booleans": (lambda t: t == np.bool_, None),
}


def _checked_dataset(path, name, a, shape, kind, meaning):
    """Dataset `a` of the given shape and kind, in the dtype the calibration keeps; `meaning`
    says what the shape is made of."""
    if a.shape != shape:
        raise ValueError(f"{path}: dataset {name} has shape {a.shape}, not {shape}: {meaning}")
    test, dtype = _KINDS[kind]
    if not test(a.dtype):
        raise ValueError(f"{path}: dataset {name} must hold {kind}, not {a.dtype}")
    if dtype is not None and a.dtype != dtype:
        a = a.astype(dtype)  # values out of range of dtype become inf and are refused below
    return a


def _all_finite(path, name, a):
    """Refuses non-finite values of a table, naming the first bead that holds one."""
    bad = ~np.isfinite(a).reshape(a.shape[0] if a.ndim > 1 else 1, -1).all(axis=1)
    if bad.any():
        where = f"bead {int(np.argmax(bad))}'s" if a.ndim > 1 else "its"
        raise ValueError(f"{path}: dataset {name} holds non-finite values in {where} table")


def _read_checked(f, path):
    """The attributes and datasets of an open calibration file `f`, each checked, the datasets'
    shapes against each other and against the attributes: beads from positions, slices from
    Real, radii = cross // 2 - forgetradius."""
    a = {k: _attribute(f, path, k) for k in Calibration._SCALARS}
    for k, check in _ATTRIBUTE_CHECKS.items():
        a[k] = check(f"{path}: attribute {k}", a[k])
    cross = a["cross"]
    a["forgetradius"] = _check.integer(f"{path}: attribute forgetradius", a["forgetradius"], 0, cross // 2 - 1)
    d = {k: _dataset(f, path, k) for k in Calibration._ARRAYS}
    beads = d["positions"].shape[0] if d["positions"].ndim else 0
    slices = d["Real"].shape[1] if d["Real"].ndim > 1 else 0
    if beads < 1 or slices < 5:
        raise ValueError(f"{path} holds {beads} beads (positions) over {slices} slices (Real): "
                         f"at least 1 bead and 5 slices are needed")
    radii = cross // 2 - a["forgetradius"]
    sizes = (f"{beads} beads as in positions, {slices} slices as in Real, cross {cross}, "
             f"forgetradius {a['forgetradius']}")
    for name, shape, kind, meaning in (
            ("positions", (beads, 2), "integers", "beads x (x, y)"),
            ("centres", (beads, slices, 2), "real numbers", "beads x slices x (x, y)"),
            ("smoothed", (beads, slices, 2), "real numbers", "beads x slices x (x, y)"),
            ("profiles", (beads, slices, cross // 2), "real numbers", "beads x slices x cross // 2"),
            ("spectrum", (cross - 1,), "real numbers", "cross - 1"),
            ("bandpass", (cross - 1,), "real numbers", "cross - 1"),
            ("Real", (beads, slices, radii), "float32", "beads x slices x (cross // 2 - forgetradius)"),
            ("amplitudes", (beads, slices, radii), "float32", "beads x slices x (cross // 2 - forgetradius)"),
            ("corkscrews", (beads, slices, radii), "complex numbers", "beads x slices x (cross // 2 - forgetradius)"),
            ("flat", (beads, slices), "booleans", "beads x slices")):
        d[name] = _checked_dataset(path, name, d[name], shape, kind, f"{meaning} for {sizes}")
    for name in ("bandpass", "Real", "amplitudes", "corkscrews"):
        _all_finite(path, name, d[name])
    d.update(_read_choice(f, path, beads, slices))
    d["positions"] = np.stack([_check.positions(f"{path}: dataset positions ({k})", d["positions"][:, i])
                               for i, k in enumerate("xy")], -1)
    return {**a, **d}


def _read_choice(f, path, beads, slices):
    """The fields of the band's choice, each None where the file has none, the rest checked
    against each other and against beads and slices."""
    import h5py
    out = {k: (_attribute(f, path, k) if k in f.attrs else None) for k in Calibration._CHOICE_SCALARS}
    if out["band_choice"] is not None and out["band_choice"] not in ("held-out", "given"):
        raise ValueError(f"{path}: attribute band_choice must be held-out or given, not {out['band_choice']!r}")
    if out["band_halfwidth"] is not None:
        out["band_halfwidth"] = _check.number(f"{path}: attribute band_halfwidth", out["band_halfwidth"], positive=True)
    d = {k: (_dataset(f, path, k) if isinstance(f.get(k), h5py.Dataset) else None) for k in Calibration._CHOICE_ARRAYS}
    n = d["band_candidates"].shape[0] if d["band_candidates"] is not None and d["band_candidates"].ndim else 0
    m = d["heldout_slice"].shape[0] if d["heldout_slice"] is not None and d["heldout_slice"].ndim else 0
    for name, shape, kind, meaning in (
            ("band_candidates", (n, 3), "real numbers", "bands x (period, half-width, forgetradius)"),
            ("band_scores_nm", (n,), "real numbers", "one per band of band_candidates"),
            ("heldout_slice", (m,), "real numbers", "held-out frames"),
            ("heldout_z", (beads, m), "real numbers", "beads x held-out frames of heldout_slice"),
            ("heldout_error_nm", (beads,), "real numbers", "one per bead"),
            ("ambiguous", (beads, slices), "booleans", "beads x slices")):
        if d[name] is not None:
            d[name] = _checked_dataset(path, name, d[name], shape, kind, meaning)
    return {**out, **d}
