"""One bead's calibration tables as the trackers take them, with their shape checks."""
from dataclasses import dataclass

import numpy as np

from . import _check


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
        """Raises ValueError naming the table that does not fit `cross`."""
        h = cross // 2
        f = _check.integer(f"{name}.forgetradius", self.forgetradius, 0, h - 1)
        _check.array(f"{name}.Real", self.Real, [np.float32], 2)
        _check.array(f"{name}.amplitudes", self.amplitudes, [np.float32], 2)
        _check.array(f"{name}.corkscrews", self.corkscrews, [np.complex64], 2)
        _check.array(f"{name}.cosband", self.cosband, [np.float32], 1)
        radii = h - f
        slices = self.Real.shape[0]
        if slices < 1:
            raise ValueError(f"{name}.Real must have at least one slice")
        if self.Real.shape[1] != radii:
            raise ValueError(f"{name}.Real must have cross // 2 - forgetradius = {radii} columns, "
                             f"not {self.Real.shape[1]}")
        for t in ("amplitudes", "corkscrews"):
            a = getattr(self, t)
            if a.shape[0] < slices or a.shape[1] < radii:
                raise ValueError(f"{name}.{t} must be at least {slices} x {radii}, not {a.shape[0]} x {a.shape[1]}")
        if self.cosband.shape[0] < cross - 1:
            raise ValueError(f"{name}.cosband must hold at least cross - 1 = {cross - 1} weights, "
                             f"not {self.cosband.shape[0]}")
        for t in ("Real", "amplitudes", "corkscrews", "cosband"):
            if not np.all(np.isfinite(getattr(self, t))):
                raise ValueError(f"{name}.{t} must be finite")


def check_table_list(tables, beads, cross, name="tables"):
    if not isinstance(tables, (list, tuple)):
        raise ValueError(f"{name} must be a list of BeadTables, one per bead")
    if len(tables) != beads:
        raise ValueError(f"{name} must hold {beads} BeadTables, one per bead, not {len(tables)}")
    for b, t in enumerate(tables):
        if not isinstance(t, BeadTables):
            raise ValueError(f"{name}[{b}] must be a BeadTables, not {type(t).__name__}")
        t.check(cross, f"{name}[{b}]")
