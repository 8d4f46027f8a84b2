"""Calibration of every bead from a Z-stack: centres measured per slice and smoothed over the
stack, the cross and the band-pass chosen by held-out Z error, the tables from library Trackcal,
flat z ranges flagged; saved and loaded through calibfile."""
import warnings
from dataclasses import dataclass

import numpy as np

from . import _check, _lib, calibfile, exports, trackcal
from .bandchoice import GROSS, HeldOut, between_error, choose_band, choose_rows
from .find import find_beads
from .tables import BeadTables, by_lookup, lookups

# Table rows of a stack whose slices lie further apart than COARSE_NM are refined to about
# FINE_NM apart: the lookup interpolates between neighbouring rows, and over steps much beyond
# this its error grows faster than the step.
COARSE_NM, FINE_NM = 60.0, 50.0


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


# A radius whose filtered profile turns by more than ALIASED_RAD between neighbouring slices
# (the turn taken within pi) is sampled too coarsely along z to be interpolated: near pi a
# turn's direction is told only by the radii around it, and its cubic strays from the profiles
# in between. Rows between such slices give that radius no weight
# in the phase lookup (its amplitude 0), unless more than half of the row's radii turn so
# much: the phase would then rest on too few radii, and a few frames near focus went grossly
# wrong. On hologram beads in 400 nm steps the Z RMS falls from 6.6 to 4.3 nm; in 50 to 200
# nm steps few radii or none are left out.
ALIASED_RAD = 2.0


def aliased_radii(corkscrews, rows_per_slice):
    """rows x radii: the radii of fine-table rows (rows_per_slice per slice) that lie between,
    or at, slices where the radius turns by more than ALIASED_RAD, in rows where at most half
    of the radii do."""
    c = np.asarray(corkscrews[::rows_per_slice], np.complex128)
    turn = np.abs(np.angle(c[1:] * np.conj(c[:-1])))  # steps x radii
    worst = np.zeros(corkscrews.shape)
    for s in range(turn.shape[0]):
        rs = slice(s * rows_per_slice, (s + 1) * rows_per_slice + 1)
        worst[rs] = np.maximum(worst[rs], turn[s])
    aliased = worst > ALIASED_RAD
    aliased[aliased.sum(axis=1) > 0.5 * aliased.shape[1]] = False
    return aliased


def _tables(stack, rough, centres, cross, crossthickness, forgetradius, bandpass, rows_per_slice=1):
    """Every bead's Real, amplitudes and corkscrews (beads x rows x radii) from Trackcal, the
    profile of slice s around centres[b, s], rows_per_slice rows per slice; on finer rows than
    the slices the aliased_radii weigh nothing."""
    beads, rows = len(rough[0]), (stack.shape[0] - 1) * rows_per_slice + 1
    radii = cross // 2 - forgetradius
    Real = np.zeros((beads, rows, radii), np.float32)
    amplitudes = np.zeros_like(Real)
    corkscrews = np.zeros((beads, rows, radii), np.complex64)
    for b in range(beads):
        Real[b], amplitudes[b], corkscrews[b] = trackcal.build_tables_at(
            stack, rough[0][b], rough[1][b], cross, crossthickness, forgetradius, bandpass, centres[b, :, 0],
            centres[b, :, 1], rows_per_slice)
        if rows_per_slice > 1:
            amplitudes[b][aliased_radii(corkscrews[b], rows_per_slice)] = 0
    return Real, amplitudes, corkscrews


def _bead_tables(Real, amplitudes, corkscrews, bandpass, forgetradius):
    """Every bead's BeadTables from the calibration's arrays."""
    return [BeadTables(np.ascontiguousarray(Real[b]), np.ascontiguousarray(amplitudes[b]),
                       np.ascontiguousarray(corkscrews[b]), bandpass.astype(np.float32), int(forgetradius))
            for b in range(Real.shape[0])]


def slice_centres(stack, x, y, cross, crossthickness, bandpass):
    """The centre (x, y) of the bead at rough position (x, y) measured by Trackcal in every slice
    (slices x 2, NaN in a slice where it could not be measured), and Trackcal's reason for every
    such slice ({slice: reason}). One build measures every slice; when it refuses, the bead's
    slices are measured one by one, so that one bad slice costs only itself."""
    try:
        *_, xc, yc = trackcal.build_tables(stack, x, y, cross, crossthickness, 0, bandpass)
        return np.column_stack([xc, yc]), {}
    except trackcal.TrackcalError as e:
        if e.status != _lib.C["TRACKCAL_ERROR_UNMEASURABLE"]:
            raise
    out, reasons = np.full((stack.shape[0], 2), np.nan), {}
    for s in range(stack.shape[0]):
        try:
            *_, xc, yc = trackcal.build_tables(stack[s:s + 1], x, y, cross, crossthickness, 0, bandpass)
            out[s] = xc[0], yc[0]
        except trackcal.TrackcalError as e:
            if e.status != _lib.C["TRACKCAL_ERROR_UNMEASURABLE"]:
                raise
            reasons[s] = str(e).removeprefix("slice 0: ")
    return out, reasons


# A bead's centre must be measured in at least this fraction of the slices, and in more slices
# than the smoothing polynomial has coefficients, for its centres to be fitted over the stack.
MEASURED_FRACTION = 0.5


def _unmeasured_slices(x, y, reasons, slices, degree):
    """Whether a bead whose centre was not measured in the slices of `reasons` is kept, warning
    of those slices with the first one's reason: kept, its profiles there taken around the
    centre fitted to the other slices, or refused when too few slices are left to fit."""
    if not reasons:
        return True
    first = min(reasons)
    measured = slices - len(reasons)
    kept = measured >= MEASURED_FRACTION * slices and measured > degree
    what = ("the profiles there are taken around the centre fitted to the other slices" if kept else
            f"the bead is refused: its centre was measured in only {measured} of {slices} slices")
    where = ranges(np.isin(np.arange(slices), list(reasons)))
    warnings.warn(f"bead at ({x}, {y}): centre not measured in slices {where} (slice {first}: {reasons[first]}): "
                  f"{what}", stacklevel=3)
    return kept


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


# The widths (px) of the square a bead is measured in (cross) tried when none is given: the
# rings of a bead far from focus spread beyond the 32 px radius that cross 64 sees. A larger
# cross is kept only when its held-out Z error is below CROSS_GAIN times that of the best
# smaller one: it costs tracking time in proportion to its area, needs its beads further apart
# and from the edges, and held-out errors of near-equal crosses differ by their noise. A
# larger cross is tried only while the best held-out error so far exceeds CROSS_TRY_NM: below
# it Z is already finer than most uses need, and a larger cross would cost tracking time for
# every frame tracked with the tables.
# Where the crosses are compared by their error between slices (between_error, on stacks of
# fine tables), a larger cross is kept below BETWEEN_GAIN times the smaller's: that error, over
# a gap of two steps, shrinks less from cross to cross than the tables' own (hologram beads in
# 400 nm steps: 0.83-0.84 from cross 96 to 128 where the Z RMS falls to 0.35-0.51).
CROSSES = (64, 96, 128)
CROSS_GAIN, BETWEEN_GAIN = 0.8, 0.9
CROSS_TRY_NM = 5.0


def _fitting_crosses(rough, rows, cols, margin=2):
    """The CROSSES whose square around every bead lies `margin` px inside the frames and reaches
    no other bead's centre (a cross at most the least distance between beads), as find_beads
    keeps beads; the smallest always, as the positions were checked against it."""
    x, y = (np.asarray(v, np.float64) for v in rough)
    edge = np.min([x, cols - x, y, rows - y])
    d = np.hypot(x[:, None] - x, y[:, None] - y)
    spacing = np.min(d[~np.eye(x.size, dtype=bool)]) if x.size > 1 else np.inf
    return [CROSSES[0]] + [c for c in CROSSES[1:] if c // 2 + margin <= edge and c <= spacing]


@dataclass
class _CrossChoice:
    """The band and table rows per slice chosen at one cross: the profiles and their spectrum,
    the Z error (median over beads, in slices) they were chosen by, and whether that error is
    the one between slices (between_error) or the held-out one at the slices."""
    cross: int
    profiles: np.ndarray
    spectrum: np.ndarray
    measured_period: float
    band: object
    error: float
    rows_per_slice: int
    between: bool


# Where the held-out Z error at the slices is below BETWEEN_FRACTION of a slice, the tables
# resolve heights far finer than the step, and what is left of the error of fine tables lies
# between the slices, where held-out frames are not: fine tables' bands and rows are then
# chosen by the error between slices. Above it (sphere beads: a quarter to half a slice) the
# frames' own noise rules, and the error of a few left-out slices is too noisy to choose by.
# Only where the finest rows number more than BETWEEN_ROWS a slice: with two, the rows lie
# half a step from a slice at most, the band chosen on one row per slice interpolates well
# there (ringed beads in 100 nm steps: 1.00-1.02 x the best hand-set band), and the choice
# between slices moved it to 1.11 x and the held-out error to 1.14-1.21 x the true one.
BETWEEN_FRACTION, BETWEEN_ROWS = 0.1, 2


def _choice_at(stack, rough, smoothed, cross, crossthickness, forgetradius, ring_period, rows_choice, between=None):
    """The band and rows per slice of the calibration at `cross`, chosen by held-out Z error:
    the band on tables of one row per slice, then of several rows_choice its rows
    (choose_rows); the distance lookup is tried where one row per slice is among rows_choice.
    Where the finest rows exceed BETWEEN_ROWS a slice, by the error between
    slices (`between`; None: where the band's held-out error is below BETWEEN_FRACTION of a
    slice), that choice competes with the band chosen on tables of the finest rows, and the
    one of the smaller error between slices is kept, with that error, each bead tracked by its
    lookup."""
    profiles = _profiles(stack, rough, smoothed, cross)
    spectrum = _mirrored_spectrum(profiles)
    measured_period = (cross - 1) / _peak_bin(spectrum)

    def held_out_tables(rows):
        return lambda part, centres, radius, bandpass: _bead_tables(
            *_tables(part, rough, centres, cross, crossthickness, radius, bandpass, rows), bandpass, radius)

    def band_tables(band):
        period, halfwidth, radius = band.chosen
        bandpass = trackcal.band_pass(cross, (cross - 1) / period, halfwidth)
        return lambda part, centres, rows: _bead_tables(
            *_tables(part, rough, centres, cross, crossthickness, int(radius), bandpass, rows), bandpass, int(radius))

    def chosen_tables(band):
        """band_tables with each bead's chosen lookup."""
        def build(part, centres, rows):
            return by_lookup(band_tables(band)(part, centres, rows), band.distance)
        return build

    split = HeldOut(stack, smoothed, rough, cross)

    def choose(rows):
        return choose_band(split, rough, cross, crossthickness, forgetradius, measured_period, ring_period,
                           held_out_tables(rows), rows, rows_choice[0] == 1)
    band = choose(1)
    error, rows = float(np.min(band.scores)), rows_choice[0]
    if len(rows_choice) > 1:
        rows, band = choose_rows(split, rough, cross, crossthickness, band, rows_choice, band_tables(band))
    between = rows_choice[-1] > BETWEEN_ROWS and (error < BETWEEN_FRACTION if between is None else between)
    if between:
        options = [(rows, band), (rows_choice[-1], choose(rows_choice[-1]))]
        errors = [between_error(stack, rough, smoothed, cross, crossthickness, r, chosen_tables(b))
                  for r, b in options]
        k = int(np.argmin(errors))
        (rows, band), error = options[k], errors[k]
    return _CrossChoice(cross, profiles, spectrum, measured_period, band, error, rows, between)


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
    of the stack) and ambiguous (beads x slices: held-out Z more than GROSS slices off).

    lookup (beads): how the trackers take each bead's Z fraction, "phase" or "distance" (a
    bead whose amplitudes are all 0), as chosen with the band."""

    rows_per_slice = 1
    band_choice = band_halfwidth = band_candidates = band_scores_nm = None
    heldout_slice = heldout_z = heldout_error_nm = ambiguous = None

    def __init__(self, **fields):
        self.__dict__.update(fields)

    @property
    def beads(self):
        return self.positions.shape[0]

    @property
    def lookup(self):
        """Every bead's lookup of Z's fraction: "distance" where its amplitudes are all 0."""
        return lookups(self.amplitudes)

    @property
    def rows(self):
        """Rows of the tables."""
        return self.Real.shape[1]

    @property
    def slices(self):
        """Slices of the stack the tables were built from."""
        return (self.rows - 1) // self.rows_per_slice + 1

    @property
    def ring_frequency(self):
        """Cycles per pixel."""
        return 1.0 / self.ring_period

    def z_slices(self, rows):
        """Heights in stack slices from heights in table rows, as the trackers return them."""
        return np.asarray(rows, np.float64) / self.rows_per_slice

    def z_nm(self, rows):
        """Heights in nm from heights in table rows, as the trackers return them (the focal
        shift applied)."""
        return self.z_slices(rows) * self.slice_step * self.focal_shift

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
    def from_stack(cls, stack, slice_step, pixel_size, positions=None, frames_per_slice=1, cross=None,
                   crossthickness=1, forgetradius=None, ring_period=None, focal_shift=1.0, centre_degree=2,
                   flat_fraction=0.2, rows_per_slice=None):
        """Calibrates from `stack`: slices x rows x cols (frames_per_slice consecutive frames
        make one slice) or slices x frames x rows x cols, 8/16-bit or floating point, the
        slices `slice_step` nm apart, pixels `pixel_size` nm wide. positions: rough (x, y) of
        each bead, found in the middle slice if None. ring_period (pixels) overrides the one
        measured from the profiles. A 4-D stack brings its own frames per slice.

        The band-pass is chosen by the Z error it gives on the stack itself: tables from the
        even frames of every slice (from the even slices when a slice has one frame) track the
        other frames, and of the spectrum's peak and a grid of ring periods and widths the band
        with the smallest median held-out error is kept, then forgetradius at that band. Each
        band on tables of one row per slice is tried with both lookups of Z's fraction
        (tables.LOOKUPS) and each bead keeps the one of its smaller error, its tables'
        amplitudes all 0 for the distance lookup; finer rows take the phase lookup. A
        ring_period or forgetradius given is kept as given. Where beads' images reach into one
        another's squares, each bead's neighbours in the held-out frames are shown at other
        heights (bandchoice.HeldOut), as they stand in a recording. Each line of
        band_warnings() is issued as a warning.

        cross: the width (px) of the square every bead is measured in; None tries each of
        CROSSES that fits the beads (_fitting_crosses), smallest first, choosing the band at
        each, and keeps the one of the smallest held-out Z error, a larger one only when its
        error is below CROSS_GAIN times the smaller's; larger ones are tried only while that
        error exceeds CROSS_TRY_NM. Beads are found, and centres measured, at CROSSES[0].

        A slice where a bead's centre cannot be measured (Trackcal refuses it) is warned of and
        its centre is NaN; the bead's profile there is taken around the centre fitted to its
        other slices. A bead measured in fewer than MEASURED_FRACTION of the slices is left out,
        with a warning naming it; the other beads are calibrated.

        rows_per_slice: table rows per slice, interpolated between slices by Trackcal; None
        chooses, where the step between slices (slice_step times focal_shift) exceeds
        COARSE_NM, among 1, 2 and ceil(step / FINE_NM) by held-out Z error at the chosen band
        (choose_rows), else 1. The band is chosen on tables of one row per slice; where its
        held-out error is below BETWEEN_FRACTION of a slice and the finest rows exceed
        BETWEEN_ROWS a slice, that band with its rows competes with the band chosen on tables
        of the finest rows by the Z error between slices (between_error), which then also
        compares the crosses, a larger one kept below BETWEEN_GAIN times the smaller's error
        (_choice_at)."""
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
        if cross is not None:
            cross = _check.integer("cross", cross, 5)
            if cross % 2:
                raise ValueError(f"cross must be even, not {cross}")
        crosses, cross = ([cross], cross) if cross is not None else ([], CROSSES[0])
        crossthickness = _check.integer("crossthickness", crossthickness, 1)
        if forgetradius is not None:
            forgetradius = _check.integer("forgetradius", forgetradius, 0, cross // 2 - 1)
        if ring_period is not None:
            ring_period = _check.number("ring_period", ring_period, positive=True)
        if rows_per_slice is None:
            step = slice_step * focal_shift
            finest = int(np.ceil(step / FINE_NM)) if step > COARSE_NM else 1
            rows_choice = sorted({1, min(2, finest), finest})
        else:
            rows_choice = [_check.integer("rows_per_slice", rows_per_slice, 1)]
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
        # smoothed over the stack: every profile below is taken around the smoothed centre. A
        # bead measured in too few slices is refused, with its reason; the others go on.
        probe = trackcal.ring_band_pass(cross, 5.0)
        measured = [slice_centres(stack, rough[0][b], rough[1][b], cross, crossthickness, probe)
                    for b in range(beads)]
        centres = np.stack([c for c, _ in measured])
        kept = np.array([_unmeasured_slices(rough[0][b], rough[1][b], measured[b][1], slices, centre_degree)
                         for b in range(beads)])
        if not kept.any():
            raise ValueError("stack: no bead could be calibrated (see the warnings)")
        positions, centres = positions[kept], centres[kept]
        rough = rough[0][kept], rough[1][kept]
        beads = positions.shape[0]
        smoothed = np.stack([np.stack([smooth_centres(centres[b, :, k], centre_degree) for k in range(2)], -1)
                             for b in range(beads)])

        choice = None
        for c in crosses if crosses else _fitting_crosses(rough, rows, cols):
            if choice is not None and choice.error * slice_step * focal_shift <= CROSS_TRY_NM:
                break
            trial = _choice_at(stack, rough, smoothed, c, crossthickness, forgetradius, ring_period, rows_choice,
                               None if choice is None else choice.between)
            if choice is None or trial.error < (BETWEEN_GAIN if choice.between else CROSS_GAIN) * choice.error:
                choice = trial
        cross, profiles, spectrum, measured_period, band, rows_per_slice = (
            choice.cross, choice.profiles, choice.spectrum, choice.measured_period, choice.band, choice.rows_per_slice)
        period, halfwidth, forgetradius = band.chosen
        forgetradius = int(forgetradius)
        bandpass = trackcal.band_pass(cross, (cross - 1) / period, halfwidth)
        Real, amplitudes, corkscrews = _tables(stack, rough, smoothed, cross, crossthickness, forgetradius, bandpass,
                                               rows_per_slice)
        amplitudes[band.distance] = 0
        flat = np.stack([flat_slices(corkscrews[b, ::rows_per_slice], flat_fraction) for b in range(beads)])
        cal = cls(positions=np.stack(rough, -1).astype(np.int32), centres=centres, smoothed=smoothed,
                  profiles=profiles, spectrum=spectrum, ring_period=float(period),
                  measured_ring_period=float(measured_period), ring_period_overridden=ring_period is not None,
                  bandpass=bandpass, Real=Real, amplitudes=amplitudes, corkscrews=corkscrews, flat=flat,
                  pixel_size=pixel_size, slice_step=slice_step, focal_shift=focal_shift, cross=cross,
                  crossthickness=crossthickness, forgetradius=forgetradius, frames_per_slice=fps,
                  rows_per_slice=rows_per_slice, **band.fields(slice_step * focal_shift))
        for message in cal.band_warnings():
            warnings.warn(message, stacklevel=2)
        return cal

    def save(self, path, overwrite=False):
        """Writes the calibration file (see calibfile.save)."""
        calibfile.save(self, path, overwrite)

    @classmethod
    def load(cls, path):
        """A calibration file written by save, every field checked (see calibfile.load)."""
        return cls(**calibfile.load(path))
