"""One bead's calibration tables as the trackers take them, with their checks: the types here,
every rule on shapes and values by the library's own checker of a session's tables."""
import ctypes
from dataclasses import dataclass, replace

import numpy as np

from . import _check, _lib

_INT32_MAX = 2**31 - 1

# The trackers' lookups of Z's fraction: the parabola through the amplitude-weighted phase
# differences against the five table rows around the nearest one, or, for a bead whose
# amplitudes are all 0, the least-squares parabola through those rows' distances to the
# profile. The phase lookup fails where the bead's mean phase turns little from row to row or
# turns back, as where the inner and outer radii of a bead without strong rings turn opposite
# ways; the distances still change there.
LOOKUPS = ("phase", "distance")


def lookups(amplitudes):
    """Every bead's lookup (beads) from its amplitudes (beads x rows x radii)."""
    a = np.asarray(amplitudes)
    return np.array(LOOKUPS)[(~a.reshape(a.shape[0], -1).any(axis=1)).astype(int)]


def distance_tables(tables):
    """The BeadTables with every amplitude 0: the trackers then take Z's fraction from the
    distances."""
    return [replace(t, amplitudes=np.zeros_like(t.amplitudes)) for t in tables]


def each_lookup(tables):
    """The BeadTables for each of LOOKUPS, in that order."""
    return [tables, distance_tables(tables)]


def by_lookup(tables, distance):
    """The BeadTables with each bead's lookup: its amplitudes 0 where `distance` (beads) holds,
    the tables as they are elsewhere."""
    return [d if by_distance else t for t, d, by_distance in zip(tables, distance_tables(tables), distance)]


@dataclass
class BeadTables:
    """Tables of one bead for library Vandrel: Real and amplitudes float32 (slices x radii),
    corkscrews complex64 (slices x radii), cosband float32 (cross - 1 band-pass weights) and
    forgetradius, with radii = cross // 2 - forgetradius."""
    Real: np.ndarray
    amplitudes: np.ndarray
    corkscrews: np.ndarray
    cosband: np.ndarray
    forgetradius: int

    def check(self, cross, name="tables"):
        """Raises ValueError naming the table that does not fit `cross`: the types here, then
        the rules of VandrelSessionCheckTables, which open applies to a session's tables."""
        _check.integer(f"{name}.forgetradius", self.forgetradius, -_INT32_MAX - 1, _INT32_MAX)
        for t, dtype, ndim in (("Real", np.float32, 2), ("amplitudes", np.float32, 2),
                               ("corkscrews", np.complex64, 2), ("cosband", np.float32, 1)):
            a = _check.array(f"{name}.{t}", getattr(self, t), [dtype], ndim)
            if max(a.shape) > _INT32_MAX:
                raise ValueError(f"{name}.{t} must have sizes within int32, not shape {a.shape}")
        message = ctypes.create_string_buffer(512)
        if _lib.VandrelSessionCheckTables(ctypes.byref(self.plain()), cross, message, len(message)) != 0:
            field, _, problem = message.value.decode(errors="replace").partition(": ")
            raise ValueError(f"{name}.{field}: {problem}")

    def plain(self):
        """The tables as the library's VandrelBeadTables, pointing into these arrays."""
        return _lib.VandrelBeadTables(
            forgetradius=self.forgetradius, Real=_lib.ptr(self.Real), RealRow=self.Real.shape[0],
            RealCol=self.Real.shape[1], amplitudes=_lib.ptr(self.amplitudes), AmpRow=self.amplitudes.shape[0],
            AmpCol=self.amplitudes.shape[1], corkscrews=_lib.ptr(self.corkscrews), CorkRow=self.corkscrews.shape[0],
            CorkCol=self.corkscrews.shape[1], cosband=_lib.ptr(self.cosband), CosBandLength=self.cosband.shape[0])


def check_table_list(tables, beads, cross, name="tables"):
    if not isinstance(tables, (list, tuple)):
        raise ValueError(f"{name} must be a list of BeadTables, one per bead")
    if len(tables) != beads:
        raise ValueError(f"{name} must hold {beads} BeadTables, one per bead, not {len(tables)}")
    for b, t in enumerate(tables):
        if not isinstance(t, BeadTables):
            raise ValueError(f"{name}[{b}] must be a BeadTables, not {type(t).__name__}")
        t.check(cross, f"{name}[{b}]")
