"""Calibration files: one self-describing HDF5 file per calibration, with its format version,
written whole under a temporary name and read back with every attribute and dataset checked."""
import numpy as np

from . import _check
from .fileformat import FormatError, check_format
from .outputs import check_outputs, check_space, replacing
from .tables import lookups

FORMAT = "beadtrack-calibration"
FORMAT_VERSION = 1

SCALARS = {"pixel_size": ("nm", "width of a camera pixel"),
           "slice_step": ("nm", "stage step between slices"),
           "focal_shift": ("1", "factor on the stage step for the refractive-index mismatch"),
           "cross": ("px", "arm length of the tracker's cross"),
           "crossthickness": ("px", "pixel lines averaged into each arm"),
           "forgetradius": ("1", "innermost radial bins left out of the Z comparison"),
           "ring_period": ("px", "ring spacing the band-pass is centred on (frequency = 1 / period)"),
           "measured_ring_period": ("px", "ring spacing where the profiles' mean spectrum peaks"),
           "ring_period_overridden": ("1", "the ring period was given by the user"),
           "frames_per_slice": ("1", "frames averaged into each slice")}
ARRAYS = {"positions": "rough (x, y) of every bead in the stack, px",
          "centres": "measured centre (x, y) of every bead in every slice, px",
          "smoothed": "centre (x, y) smoothed over the stack, around which the profiles are taken, px",
          "profiles": "radial profile of every bead and slice around the smoothed centre",
          "spectrum": "mean power spectrum of the profiles mirrored into cross - 1 points",
          "bandpass": "band-pass weights, cross - 1, bin 0 first",
          "Real": "tables: real part of the filtered profiles, beads x rows x radii",
          "amplitudes": "tables: magnitude of the filtered profiles (0 where a radius turns too fast between slices to be "
                        "interpolated), beads x rows x radii",
          "corkscrews": "tables: complex filtered profiles, beads x rows x radii",
          "flat": "slices where the bead's profiles change too little to give Z"}
# Rows of the tables per slice of the stack; absent from files written before tables were
# refined along z (1 then).
FINE_SCALARS = {"rows_per_slice": ("1", "table rows per slice: (slices - 1) * rows_per_slice + 1 rows, "
                                        "row s * rows_per_slice + k at slice s + k / rows_per_slice")}
# How the band was chosen; absent from files written before it was measured (None then).
CHOICE_SCALARS = {"band_choice": ("1", "held-out: chosen by held-out Z error; given: ring period set by the user"),
                  "band_halfwidth": ("bins", "half-width of the band-pass's raised cosine")}
CHOICE_ARRAYS = {"band_candidates": "bands tried: period px, half-width bins, forgetradius",
                 "band_scores_nm": "median over beads of each band's held-out RMS Z error, nm",
                 "heldout_slice": "true stack slice of every held-out frame",
                 "heldout_z": "held-out Z of every bead and held-out frame with the chosen band, stack slices",
                 "heldout_error_nm": "held-out RMS Z error of every bead over the middle of the stack, nm",
                 "ambiguous": "slices where a held-out Z was more than 5 slices off"}
# Every bead's lookup of Z's fraction, for readers: the amplitudes are its record (all 0 for the
# distance lookup), so a file without it, written before the lookup was chosen, reads as well.
LOOKUP_TEXT = ("lookup of Z's fraction of every bead: phase (parabola of phase differences) or distance "
               "(parabola of the rows' distances, where the bead's amplitudes are all 0)")


def save(cal, path, overwrite=False):
    """Writes calibration `cal` under a temporary name, renamed to `path` once complete; an
    existing file is replaced only with overwrite=True."""
    import h5py
    check_outputs([("calibration", path)], overwrite=overwrite)
    check_space("calibration", path, sum(np.asarray(getattr(cal, k)).nbytes for k in ARRAYS))
    with replacing(path) as partial, h5py.File(partial, "w") as f:
        f.attrs["format"] = FORMAT
        f.attrs["format_version"] = FORMAT_VERSION
        f.attrs["description"] = ("Calibration tables of beads for library Vandrel, rows_per_slice rows per "
                                  "slice; slice = row / rows_per_slice; z in nm = slice * slice_step * focal_shift")
        for k, (unit, text) in SCALARS.items():
            f.attrs[k] = getattr(cal, k)
            f.attrs[k + "_unit"] = unit
        for k, (unit, text) in {**FINE_SCALARS, **CHOICE_SCALARS}.items():
            if getattr(cal, k, None) is not None:
                f.attrs[k] = getattr(cal, k)
                f.attrs[k + "_unit"] = unit
        f.attrs["lookup"] = [str(v) for v in lookups(cal.amplitudes)]
        f.attrs["lookup_description"] = LOOKUP_TEXT
        for k, text in {**ARRAYS, **CHOICE_ARRAYS}.items():
            if getattr(cal, k, None) is not None:
                d = f.create_dataset(k, data=getattr(cal, k))
                d.attrs["description"] = text


def load(path):
    """The fields of a calibration file written by save. Anything wrong with it (not HDF5,
    another format, a missing, invalid or inconsistent attribute or dataset) is a ValueError
    naming the file and what is wrong."""
    import h5py
    try:
        f = h5py.File(path, "r")
    except FileNotFoundError:
        raise
    except OSError as e:
        raise FormatError(f"{path} cannot be opened as an HDF5 file: {e}") from e
    with f:
        _read(path, "its format", lambda: check_format(f, path, FORMAT, FORMAT_VERSION, "calibration"))
        return _read_checked(f, path)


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
    a = {k: _attribute(f, path, k) for k in SCALARS}
    for k, check in _ATTRIBUTE_CHECKS.items():
        a[k] = check(f"{path}: attribute {k}", a[k])
    cross = a["cross"]
    a["forgetradius"] = _check.integer(f"{path}: attribute forgetradius", a["forgetradius"], 0, cross // 2 - 1)
    fine = "rows_per_slice" in f.attrs
    a["rows_per_slice"] = _check.integer(f"{path}: attribute rows_per_slice",
                                         _attribute(f, path, "rows_per_slice"), 1) if fine else 1
    d = {k: _dataset(f, path, k) for k in ARRAYS}
    beads = d["positions"].shape[0] if d["positions"].ndim else 0
    rows = d["Real"].shape[1] if d["Real"].ndim > 1 else 0
    factor = a["rows_per_slice"]
    if (rows - 1) % factor:
        raise ValueError(f"{path}: dataset Real has {rows} rows, not (slices - 1) * rows_per_slice + 1 "
                         f"for rows_per_slice {factor}")
    slices = (rows - 1) // factor + 1
    if beads < 1 or slices < 5:
        raise ValueError(f"{path} holds {beads} beads (positions) over {slices} slices (Real): "
                         f"at least 1 bead and 5 slices are needed")
    radii = cross // 2 - a["forgetradius"]
    sizes = (f"{beads} beads as in positions, {slices} slices and {rows} table rows as in Real, cross {cross}, "
             f"forgetradius {a['forgetradius']}")
    for name, shape, kind, meaning in (
            ("positions", (beads, 2), "integers", "beads x (x, y)"),
            ("centres", (beads, slices, 2), "real numbers", "beads x slices x (x, y)"),
            ("smoothed", (beads, slices, 2), "real numbers", "beads x slices x (x, y)"),
            ("profiles", (beads, slices, cross // 2), "real numbers", "beads x slices x cross // 2"),
            ("spectrum", (cross - 1,), "real numbers", "cross - 1"),
            ("bandpass", (cross - 1,), "real numbers", "cross - 1"),
            ("Real", (beads, rows, radii), "float32", "beads x rows x (cross // 2 - forgetradius)"),
            ("amplitudes", (beads, rows, radii), "float32", "beads x rows x (cross // 2 - forgetradius)"),
            ("corkscrews", (beads, rows, radii), "complex numbers", "beads x rows x (cross // 2 - forgetradius)"),
            ("flat", (beads, slices), "booleans", "beads x slices")):
        d[name] = _checked_dataset(path, name, d[name], shape, kind, f"{meaning} for {sizes}")
    for name in ("bandpass", "Real", "amplitudes", "corkscrews"):
        _all_finite(path, name, d[name])
    _check_lookup(f, path, d["amplitudes"])
    d.update(_read_choice(f, path, beads, slices))
    d["positions"] = np.stack([_check.positions(f"{path}: dataset positions ({k})", d["positions"][:, i])
                               for i, k in enumerate("xy")], -1)
    return {**a, **d}


def _check_lookup(f, path, amplitudes):
    """Refuses a lookup attribute that does not name every bead's lookup as its amplitudes give
    it; a file without one is read from the amplitudes alone."""
    if "lookup" not in f.attrs:
        return
    names = np.atleast_1d(np.asarray(_attribute(f, path, "lookup"))).astype(str)
    expected = lookups(amplitudes)
    if names.shape != expected.shape:
        raise ValueError(f"{path}: attribute lookup names {names.size} lookups, not one for each of {expected.size} "
                         f"beads")
    bad = np.flatnonzero(names != expected)
    if bad.size:
        b = int(bad[0])
        raise ValueError(f"{path}: attribute lookup gives bead {b} the {str(names[b])!r} lookup, but its "
                         f"amplitudes give it {str(expected[b])!r} (distance where they are all 0)")


def _read_choice(f, path, beads, slices):
    """The fields of the band's choice, each None where the file has none, the rest checked
    against each other and against beads and slices."""
    import h5py
    out = {k: (_attribute(f, path, k) if k in f.attrs else None) for k in CHOICE_SCALARS}
    if out["band_choice"] is not None and out["band_choice"] not in ("held-out", "given"):
        raise ValueError(f"{path}: attribute band_choice must be held-out or given, not {out['band_choice']!r}")
    if out["band_halfwidth"] is not None:
        out["band_halfwidth"] = _check.number(f"{path}: attribute band_halfwidth", out["band_halfwidth"], positive=True)
    d = {k: (_dataset(f, path, k) if isinstance(f.get(k), h5py.Dataset) else None) for k in CHOICE_ARRAYS}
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
