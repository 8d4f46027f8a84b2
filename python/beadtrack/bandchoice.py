"""The band-pass of a calibration chosen by the Z error it gives on the stack itself: tables built
from half of the stack (the even frames of every slice, or the even slices), the other half
tracked against them and then the other way round, and the band whose held-out Z error is
smallest kept. Every band of tables of one row per slice is tried with both of the trackers'
lookups of Z's fraction, and each bead keeps the one of its smaller error."""
import contextlib
from dataclasses import dataclass

import numpy as np

from . import neighbours, trackcal
from .session import Session
from .tables import LOOKUPS, each_lookup

# Ring periods (px) tried besides the spectrum's peak: from finely ringed beads to coarse ones.
PERIODS = (3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 7.0, 8.0, 9.0, 10.0, 12.0)
# Half-widths of the band as fractions of its centre bin; 0.75 is Trackcal's ring band. BROAD,
# the broad band the distance lookup wants (its distances then weigh the bead's envelope with
# its rings), is tried on tables of one row per slice, where the distance lookup is.
WIDTHS = (0.4, 0.75, 1.0)
BROAD = 1.5
# Innermost radial bins left out, tried once the band is chosen, and the one the band is chosen at.
FORGETRADII = (2, 4, 6, 8, 10)
FORGETRADIUS = 6
# Bands of the first round whose forgetradius is then chosen: the order of bands at one
# forgetradius is not always their order at another, where a band's inner bins are left out.
FINALISTS = 3
# A held-out Z more than this many slices off lies beyond every neighbouring slice the lookup
# interpolates between: the lookup took the profile for one of another part of the stack.
GROSS = 5.0
# Slices at either end left out of the score: there the lookup has neighbours on one side only
# and cannot answer beyond the stack, so its errors say more about the ends than about the band.
END_FRACTION = 0.1


def per_bead(errors):
    """For errors (... x lookups x beads), whether each bead takes the distance lookup (its
    error smaller, or the phase lookup's not measured) and the error of the lookup it takes."""
    phase, dist = errors[..., 0, :], errors[..., 1, :]
    distance = (dist < phase) | (np.isnan(phase) & ~np.isnan(dist))
    return distance, np.where(distance, dist, phase)


@dataclass
class BandChoice:
    """What the choice measured. chosen: (period px, half-width bins, forgetradius);
    candidates: N x 3 of the same; scores: N, median over beads of the held-out RMS Z error of
    each bead's better lookup (slices, inf where no bead was measured); true: the stack slice
    of every held-out frame; zs: lookups x beads x frames, their measured Z in stack slices
    with the chosen band (NaN where not measured); distance: beads, whether each takes the
    distance lookup; z: beads x frames, the Z of each bead's lookup; errors: beads, its
    held-out RMS Z error in slices over the middle of the stack; ambiguous: beads x slices,
    slices where its held-out Z was off by more than GROSS slices."""
    chosen: tuple
    candidates: np.ndarray
    scores: np.ndarray
    true: np.ndarray
    zs: np.ndarray
    distance: np.ndarray
    z: np.ndarray
    errors: np.ndarray
    ambiguous: np.ndarray
    given: bool

    def fields(self, step_nm):
        """The calibration's fields of the choice, errors in nm for a slice of `step_nm`."""
        return dict(band_halfwidth=float(self.chosen[1]), band_choice="given" if self.given else "held-out",
                    band_candidates=self.candidates, band_scores_nm=self.scores * step_nm,
                    heldout_slice=self.true, heldout_z=self.z, heldout_error_nm=self.errors * step_nm,
                    ambiguous=self.ambiguous)


def _choice(split, chosen, candidates, scores, zs, distance, given):
    """The BandChoice of band `chosen` whose held-out Z of both lookups are zs, each bead
    taking the distance lookup where `distance` says so."""
    z = np.where(distance[:, None], zs[1], zs[0])
    return BandChoice(chosen, candidates, scores, split.true, zs, distance, z, split.errors(z), split.ambiguous(z),
                      given)


def _camera(stack):
    """The stack as a camera's frames: floating-point pixels mapped linearly onto 16 bits (the
    lookup's Z does not change with an affine map of the grey levels)."""
    if stack.dtype in (np.uint8, np.uint16):
        return stack
    lo, hi = float(stack.min()), float(stack.max())
    scaled = (stack - lo) * (65535.0 / (hi - lo) if hi > lo else 0.0)
    return np.rint(scaled).astype(np.uint16)


@dataclass
class _Fold:
    """Tables from `build` (slices x frames x rows x cols, with the centres of its slices) and
    `held` (groups x frames x rows x cols) tracked against them; a Z in table slices z is
    stack slice scale * z + offset; swap, where given, changes each held-out frame before it
    is tracked (neighbours.Swap)."""
    build: np.ndarray
    centres: np.ndarray
    held: np.ndarray
    scale: int
    offset: int
    swap: object = None


class HeldOut:
    """The stack split in two halves, each in turn giving the tables and tracked against the
    other's (two folds): the even and odd frames of every slice, or the even and odd slices
    when a slice has one frame. Held-out frame k of both folds together lies at stack slice
    true[k]. Two folds halve the variance of the scores that one split's noise leaves.

    Where a bead's image reaches into the part of the frame another bead is tracked from
    (neighbours.touching), that part of every held-out frame shows the neighbour's image of
    another held-out frame of the same fold, drawn at random for each neighbour: as in a
    recording, the neighbours then stand at other heights than the bead."""

    def __init__(self, stack, smoothed, rough, cross):
        stack = _camera(stack)
        slices, fps = stack.shape[:2]
        if fps >= 2:
            self.folds = [_Fold(stack[:, k::2], smoothed, stack[:, 1 - k::2], 1, 0) for k in (0, 1)]
            held_centres = [np.repeat(smoothed, f.held.shape[1], axis=1) for f in self.folds]
            self.true = np.concatenate([np.repeat(np.arange(slices, dtype=np.float64), f.held.shape[1])
                                        for f in self.folds])
        else:
            self.folds = [_Fold(stack[k::2], smoothed[:, k::2], stack[1 - k::2], 2, k) for k in (0, 1)]
            held_centres = [smoothed[:, 1 - k::2] for k in (0, 1)]
            self.true = np.concatenate([np.arange(1 - k, slices, 2, dtype=np.float64) for k in (0, 1)])
        reaches = neighbours.reach(stack, smoothed, cross)
        touch = neighbours.touching(rough, cross, reaches)
        if touch.any():
            for k, (f, c) in enumerate(zip(self.folds, held_centres)):
                frames = f.held.shape[0] * f.held.shape[1]
                rng = np.random.default_rng(k)
                partner = np.stack([rng.permutation(frames) for _ in range(len(rough[0]))])
                f.swap = neighbours.Swap(f.held, c, partner, touch, reaches, cross)
        self.slices = slices
        ends = max(2, int(round(END_FRACTION * slices)))
        self.middle = (self.true >= ends) & (self.true <= slices - 1 - ends)

    def measure(self, build, bands, rough, cross, crossthickness, rows_per_slice=1, distance=True):
        """Z (stack slices) of every held-out frame of both folds for every band and lookup
        (bands x lookups x beads x frames), `build(stack, centres, band)` giving a fold's
        tables of a band, with rows_per_slice rows per slice. The distance lookup is tracked
        where `distance` says so and on tables of one row per slice only (NaN elsewhere): the
        held-out frames lie at rows, and the five rows of finer tables span little more than a
        slice, where the distances' parabola is nearly exact at a row however it errs between
        rows."""
        lookups = len(LOOKUPS) if distance and rows_per_slice == 1 else 1

        def table_sets(fold):
            return [s for band in bands for s in each_lookup(build(fold.build, fold.centres, band))[:lookups]]
        z = np.concatenate([_track(f, table_sets(f), rough, cross, crossthickness, rows_per_slice) for f in self.folds],
                           axis=-1)
        z = z.reshape(len(bands), lookups, *z.shape[1:])
        return np.concatenate([z, np.full((len(bands), len(LOOKUPS) - lookups, *z.shape[2:]), np.nan)], axis=1)

    def errors(self, z):
        """RMS Z error (slices) of every bead over the middle of the stack, NaN for a bead
        measured in fewer than half of those frames."""
        return _rms((z - self.true)[..., self.middle])

    def ambiguous(self, z):
        """beads x slices: slices where a held-out Z was more than GROSS slices off."""
        gross = np.abs(z - self.true) > GROSS
        out = np.zeros((z.shape[0], self.slices), bool)
        for b in range(z.shape[0]):
            out[b, self.true[gross[b]].astype(int)] = True
        return out


def _rms(e):
    """RMS over the last axis of the errors e that are numbers, NaN where fewer than half are."""
    measured = np.isfinite(e)
    n = measured.sum(-1)
    ss = np.where(measured, e, 0.0) ** 2
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(n >= 0.5 * e.shape[-1], np.sqrt(ss.sum(-1) / n), np.nan)


def _track(fold, table_sets, rough, cross, crossthickness, rows_per_slice=1):
    """Z (stack slices) of every held-out frame of a fold for every set of tables: sets x beads
    x frames, NaN where a bead was not measured. Every frame is tracked on its own, since a
    session stops tracking a bead for the rest of a call once its Z leaves the tables, as it
    does at the stack's ends. The frames are copied once, a slice at a time, and every set's
    session tracks each."""
    groups, per_group, rows, cols = fold.held.shape
    z = np.empty((len(table_sets), len(rough[0]), groups * per_group), np.float32)
    with contextlib.ExitStack() as sessions:
        opened = [sessions.enter_context(Session(t, rows, cols, cross, 1, 8 * fold.held.itemsize, crossthickness))
                  for t in table_sets]
        for g in range(groups):
            frames = np.array(fold.held[g])  # a copy: the swap changes it, and the stack is the caller's
            if fold.swap is not None:
                for f in range(per_group):
                    fold.swap.apply(frames[f], g * per_group + f)
            for f in range(per_group):
                for k, s in enumerate(opened):
                    z[k, :, g * per_group + f] = s.track(frames[f:f + 1], rough[0], rough[1])[2][0]
    return z.astype(np.float64) / rows_per_slice * fold.scale + fold.offset


def _candidates(cross, measured_period, ring_period, broad):
    """Bands of the first round: the given period at Trackcal's ring width, or the spectrum's
    peak and the grid of periods at every width (and BROAD where `broad`); periods whose band
    would lie above the highest bin are left out."""
    if ring_period is not None:
        return [(ring_period, 0.75)]
    periods = [p for p in (measured_period, *PERIODS) if (cross - 1) / p <= (cross - 1) // 2]
    widths = (*WIDTHS, BROAD) if broad else WIDTHS
    return [(p, w) for p in periods for w in widths]


def median_error(errors):
    """Median over beads of each candidate's held-out errors; inf where no bead was measured."""
    with np.errstate(invalid="ignore"):
        finite = np.isfinite(errors).any(axis=1)
        med = np.full(errors.shape[0], np.inf)
        med[finite] = np.nanmedian(errors[finite], axis=1)
    return med


def choose_band(split, rough, cross, crossthickness, forgetradius, measured_period, ring_period, build,
                rows_per_slice=1, distance=True):
    """The band (period, half-width in bins, forgetradius) with the smallest held-out Z error,
    each bead by the lookup of its smaller error, the distance lookup and BROAD bands tried
    where `distance` says so on tables of one row per slice. `build(stack, centres,
    forgetradius, bandpass)` gives every bead's BeadTables from a stack, of rows_per_slice rows
    per slice.
    A given ring_period or forgetradius is kept as given; the rest is chosen: first the band's
    centre and width at forgetradius FORGETRADIUS, then forgetradius at the FINALISTS best of
    those bands. split: the stack's HeldOut."""
    fixed_radius = forgetradius is not None
    radius = forgetradius if fixed_radius else min(FORGETRADIUS, cross // 2 - 2)
    broad = distance and rows_per_slice == 1
    first = [(p, w * (cross - 1) / p, radius) for p, w in _candidates(cross, measured_period, ring_period, broad)]
    radii = [] if fixed_radius else [r for r in FORGETRADII if r != radius and r <= cross // 2 - 4]

    def tables(part, centres, band):
        p, h, r = band
        return build(part, centres, r, trackcal.band_pass(cross, (cross - 1) / p, h))

    def measure(bands):
        return split.measure(tables, bands, rough, cross, crossthickness, rows_per_slice, distance)

    def scored(z):
        distance, errors = per_bead(split.errors(z))
        return distance, median_error(errors)

    z = measure(first)
    finalists = [first[k] for k in np.argsort(scored(z)[1], kind="stable")[:FINALISTS]]
    candidates = first + [(p, h, r) for p, h, _ in finalists for r in radii]
    if radii:
        z = np.concatenate([z, measure(candidates[len(first):])])
    distance, scores = scored(z)
    k = int(np.argmin(scores))
    return _choice(split, candidates[k], np.array(candidates, np.float64), scores, z[k], distance[k],
                   ring_period is not None)


def choose_rows(split, rough, cross, crossthickness, band, rows, build):
    """Of the table rows per slice `rows` (the first one row per slice, whose held-out Z `band`
    holds, each bead by its lookup), the one whose tables of the chosen band give the smallest
    median held-out Z error, and `band` with the held-out Z and lookups of that choice (finer
    rows take the phase lookup). `build(stack, centres, rows_per_slice)` gives every bead's
    BeadTables of the band. Finer rows interpolate between slices, but the
    lookup then compares phases only within two rows of the best-matching one: where that
    match is less sure than a slice, as on beads whose profiles change little with z, fine
    rows lose the height the coarse ones keep. split: the HeldOut that `band` was chosen on."""
    best, best_score = rows[0], median_error(band.errors[None])[0]
    for r in rows[1:]:
        z = split.measure(lambda part, centres, _: build(part, centres, r), [None], rough, cross, crossthickness, r)[0]
        distance, errors = per_bead(split.errors(z)[None])
        distance, score = distance[0], median_error(errors)[0]
        if score < best_score:
            best, best_score, band = r, score, _choice(split, band.chosen, band.candidates, band.scores, z, distance,
                                                       band.given)
    return best, band


# Slices left out one at a time by between_error: at most this many, spread over the middle of
# the stack.
BETWEEN_SLICES = 12


def between_error(stack, rough, smoothed, cross, crossthickness, rows_per_slice, build):
    """Median over beads of the RMS Z error (slices) of frames between the slices of tables:
    each of up to BETWEEN_SLICES slices of the middle of the stack left out in turn, tables of
    the others built with twice rows_per_slice rows per slice, so that the rows across the gap
    lie as far apart as the calibration's, and the left-out slice's frames tracked at the
    middle of the gap, where the rows are interpolated furthest from any slice. Frames at the
    stack's own slices, as HeldOut tracks them, do not see that interpolation. The gap spans
    two steps, so the error exceeds the tables' own: a measure to rank tables by, not to
    report. `build(stack, centres, rows_per_slice)` gives every bead's BeadTables."""
    stack = _camera(stack)
    slices = stack.shape[0]
    ends = max(2, int(round(END_FRACTION * slices)))
    left_out = np.unique(np.round(np.linspace(ends, slices - 1 - ends, BETWEEN_SLICES)).astype(int))
    errors = []
    for s in left_out:
        keep = np.arange(slices) != s
        fold = _Fold(stack[keep], smoothed[:, keep], stack[s:s + 1], 2, 1 - s)
        z = _track(fold, [build(fold.build, fold.centres, 2 * rows_per_slice)], rough, cross, crossthickness,
                   2 * rows_per_slice)[0]
        errors.append(z - s)
    return median_error(_rms(np.concatenate(errors, axis=-1))[None])[0]
