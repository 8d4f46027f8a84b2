"""Argument checks run before any call into the libraries: each raises ValueError naming the
argument, so that nothing wrong reaches C."""
import numpy as np


def integer(name, value, low=None, high=None):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} must be an integer, not {type(value).__name__}")
    value = int(value)
    if low is not None and value < low:
        raise ValueError(f"{name} must be at least {low}, not {value}")
    if high is not None and value > high:
        raise ValueError(f"{name} must be at most {high}, not {value}")
    return value


def number(name, value, positive=False):
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None
    if not np.isfinite(v) or (positive and v <= 0):
        raise ValueError(f"{name} must be a {'positive ' if positive else ''}finite number, not {value!r}")
    return v


def array(name, a, dtypes, ndim, contiguous=True):
    """A numpy array of one of `dtypes` (native byte order) with `ndim` dimensions."""
    if not isinstance(a, np.ndarray):
        raise ValueError(f"{name} must be a numpy array, not {type(a).__name__}")
    if a.ndim != ndim:
        raise ValueError(f"{name} must have {ndim} dimensions, not shape {a.shape}")
    if a.dtype not in [np.dtype(d) for d in dtypes]:
        names = " or ".join(np.dtype(d).name for d in dtypes)
        raise ValueError(f"{name} must be of dtype {names} in the machine's byte order, not {a.dtype}")
    if not a.dtype.isnative:
        raise ValueError(f"{name} must be in the machine's byte order")
    if contiguous and not a.flags.c_contiguous:
        raise ValueError(f"{name} must be C-contiguous")
    return a


def positions(name, v, count=None):
    """Integer bead positions: a 1-D sequence converted to int32."""
    a = np.asarray(v)
    if a.ndim != 1 or a.size == 0:
        raise ValueError(f"{name} must be a non-empty 1-D sequence of pixel positions, not shape {a.shape}")
    if not np.issubdtype(a.dtype, np.number):
        raise ValueError(f"{name} must hold numbers, not {a.dtype}")
    if not np.all(np.isfinite(a)) or np.any(a != np.round(a)):
        raise ValueError(f"{name} must hold whole pixel positions")
    if np.any(np.abs(a) > 2**31 - 1):
        raise ValueError(f"{name} must hold positions within int32")
    if count is not None and a.size != count:
        raise ValueError(f"{name} must hold {count} positions, not {a.size}")
    return np.ascontiguousarray(a, dtype=np.int32)


def beads_inside(x, y, rows, cols, cross, xname="x", yname="y"):
    """Every bead's cross inside the image: h <= x <= cols - h and h <= y <= rows - h with
    h = cross // 2, the range in which library Vandrel keeps a bead tracked."""
    h = cross // 2
    for name, v, size in ((xname, x, cols), (yname, y, rows)):
        bad = np.nonzero((v < h) | (v > size - h))[0]
        if bad.size:
            b = int(bad[0])
            raise ValueError(f"{name}[{b}] = {int(v[b])} puts bead {b}'s cross outside the image "
                             f"(allowed {h} .. {size - h} for cross {cross})")
