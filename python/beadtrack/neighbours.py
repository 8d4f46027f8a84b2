"""Held-out frames in which beads near one another stand at different heights. In a Z-stack every
bead sits at one height, so a neighbour's rings reach into a bead's square just as they did in
the slices its tables came from; in a recording the neighbours stand at other heights, and their
rings then disturb the bead's profile. Within the part of a held-out frame that the tracker
reads a bead from, the images of the beads around it are swapped for their images in other
held-out frames, as radial models drawn back onto the pixels: the median of a frame's pixels
over fine rings around a bead's centre."""
import numpy as np

# Width (px) of the rings of a bead's radial model: fine enough that rings a few pixels apart
# keep their contrast when the model is drawn back onto the pixels.
RING = 0.25
# A bead's image reaches as far as its rings change over the stack by more than this fraction
# of the largest change at any radius; fainter rings disturb a neighbour less than its noise.
FAINT = 0.05
# Slices of the stack the reach is measured on, spread evenly over it.
REACH_SLICES = 16


def _box(shape, c, reach):
    """The rows and columns within reach of centre c (x, y), clipped to the frame."""
    x0, x1 = max(0, int(np.floor(c[0] - reach))), min(shape[1], int(np.ceil(c[0] + reach)) + 1)
    y0, y1 = max(0, int(np.floor(c[1] - reach))), min(shape[0], int(np.ceil(c[1] + reach)) + 1)
    return slice(y0, y1), slice(x0, x1)


def _rings(shape, c, reach, width=RING):
    """The box around c and the ring (`width` px wide) of every pixel in it: 0 .. reach / width
    - 1 within reach, reach / width beyond."""
    rows, cols = _box(shape, c, reach)
    yy, xx = np.ogrid[rows, cols]
    r = np.hypot(xx - c[0], yy - c[1])
    return (rows, cols), np.minimum(r / width, reach / width).astype(np.int64)


def _ring_medians(values, ring, count):
    """The median of the integer pixel values of every ring 0 .. count - 1 (ring count and
    beyond left out); a ring without pixels takes the level interpolated between its
    neighbours'."""
    key = np.sort((ring.ravel() << 16) | values.ravel().astype(np.int64))
    g, v = key >> 16, (key & 0xFFFF).astype(np.float64)
    n = np.bincount(g, minlength=count + 1)[:count]
    start = np.concatenate([[0], np.cumsum(n)[:-1]])
    held = np.flatnonzero(n)
    med = 0.5 * (v[start[held] + (n[held] - 1) // 2] + v[start[held] + n[held] // 2])
    return np.interp(np.arange(count), held, med)


def reach(stack, centres, cross):
    """Per bead, how far (px, at most cross) its image reaches: the outermost 1 px ring whose
    median over the first frame of REACH_SLICES slices changes by more than FAINT of the
    largest change of any ring. centres: beads x slices x 2."""
    slices = np.unique(np.linspace(0, stack.shape[0] - 1, REACH_SLICES).round().astype(int))
    out = np.empty(centres.shape[0])
    for b in range(centres.shape[0]):
        levels = []
        for s in slices:
            box, ring = _rings(stack.shape[2:], centres[b, s], cross, 1.0)
            levels.append(_ring_medians(stack[s, 0][box], ring, cross))
        change = np.ptp(np.array(levels), axis=0)
        changing = np.flatnonzero(change > FAINT * change.max())
        out[b] = 1 + (changing.max() if changing.size else 0)
    return out


def _distances(rough):
    """beads x beads: the distances between the rough positions, inf on the diagonal."""
    x, y = (np.asarray(v, np.float64) for v in rough)
    d = np.hypot(x[:, None] - x, y[:, None] - y)
    np.fill_diagonal(d, np.inf)
    return d


def touching(rough, cross, reaches):
    """beads x beads: whether bead n's image (reaches[n] px) reaches into the disc of radius
    cross / 2 + 1 around bead b that the tracker reads bead b from, at [b, n]."""
    return _distances(rough) < reaches[None, :] + cross / 2 + 1


def _model(frame, c, inner, reach, others):
    """The radial model of the bead centred at c: the median of the frame's pixels over every
    fine ring from `inner` to `reach` px (the rings inside inner take the level of the first),
    leaving out the pixels within reach of the other beads of `others` ((centre, reach)
    pairs) unless that leaves none; one ring more, beyond reach, with no level."""
    box, ring = _rings(frame.shape, c, reach)
    yy, xx = np.ogrid[box]
    count = int(reach / RING)
    free = (ring >= inner / RING) & (ring < count)
    for (x, y), r in others:
        free &= (xx - x) ** 2 + (yy - y) ** 2 >= r * r
    if not free.any():
        free = ring < count
    return np.append(_ring_medians(frame[box][free], ring[free], count), 0.0)


class Swap:
    """Within the disc of radius cross / 2 + 1 around every bead b of held-out frame k, the image
    of every bead n that touches it (touch[b, n]) replaced by its radial model in frame
    partner[n, k], drawn around its own centre. Each bead keeps its own pixels, and with them
    their noise; where two beads' discs overlap a pixel belongs to the nearer. The models are
    formed once from the frames (groups x frames x rows x cols, 8 or 16 bits, frame k at
    [k // frames, k % frames]; centres: beads x frames x 2); apply() changes one frame."""

    def __init__(self, frames, centres, partner, touch, reaches, cross):
        self.centres, self.partner, self.touch, self.reaches = centres, partner, touch, reaches
        self.disc = cross / 2 + 1
        per = frames.shape[1]
        beads = range(len(reaches))
        self.models = {}
        for n in np.flatnonzero(touch.any(axis=0)):
            for k in range(centres.shape[1]):
                d = np.hypot(*(centres[:, k] - centres[n, k]).T)
                others = [(centres[m, k], reaches[m]) for m in beads if m != n and d[m] < reaches[m] + reaches[n]]
                inner = max(0.0, d[touch[:, n]].min() - self.disc - 1)
                self.models[n, k] = _model(frames[k // per, k % per], centres[n, k], inner, reaches[n], others)

    def _overlapping(self, c, b):
        """The beads other than b whose discs overlap b's at centres c, whether or not their
        images reach it: a pixel of two discs is changed only for the nearer bead."""
        d = np.hypot(*(c - c[b]).T)
        return [m for m in np.flatnonzero(d <= 2 * self.disc) if m != b]

    def apply(self, frame, k):
        """Held-out frame k (a copy of it, rows x cols) swapped in place; pixels rounded and
        kept within its type."""
        info = np.iinfo(frame.dtype)
        c = self.centres[:, k]
        for b in np.flatnonzero(self.touch.any(axis=1)):
            box = _box(frame.shape, c[b], self.disc)
            yy, xx = np.ogrid[box]
            r_own = np.hypot(xx - c[b, 0], yy - c[b, 1])
            mine = r_own <= self.disc
            for m in self._overlapping(c, b):
                mine &= r_own < np.hypot(xx - c[m, 0], yy - c[m, 1])
            change = np.zeros(mine.shape)
            for n in np.flatnonzero(self.touch[b]):
                r = np.hypot(xx - c[n, 0], yy - c[n, 1])
                ring = np.minimum(r / RING, self.reaches[n] / RING).astype(np.int64)
                change += (self.models[n, self.partner[n, k]] - self.models[n, k])[ring]
            pixels = frame[box]
            moved = np.clip(np.rint(pixels + change), info.min, info.max).astype(frame.dtype)
            frame[box] = np.where(mine, moved, pixels)
