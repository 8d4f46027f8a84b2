"""Synthetic fields of beads for the finding and band-choice tests and their validation: Z-stacks
of sparse or crowded beads of three appearances, 8- or 16-bit, and frames at known heights, all
rendered by the bead models of synth/ (beadtrack.simulate.render)."""
import numpy as np

from beadtrack import simulate

# The hologram model's beads as simulate draws them; the hologram model with a larger, darker
# core and fewer, weaker rings, whose profiles' mean spectrum peaks at the core, not at the
# rings; and the sphere model's beads: a large bead at low NA, a disc with a few broad rings.
APPEARANCES = {"ringed": {}, "large core": dict(contrast=0.12, envelope=8.0, coredepth=0.6, coreradius=4.0),
               "sphere": dict(model="sphere")}
# Pixel size (nm) each appearance's optics are meant for, and the height (px) where its stacks
# start: the sphere's stacks pass through focus.
PIXEL_NM = {"ringed": 100.0, "large core": 100.0, "sphere": 250.0}
Z0 = {"ringed": 2.0, "large core": 2.0, "sphere": -6.0}
WINDOW = 96  # px each bead is drawn over


def positions(beads, rows, cols, spacing, margin, seed):
    """Bead centres at least `spacing` px apart and `margin` px from the edges, at random."""
    rng = np.random.default_rng(seed)
    p = []
    for _ in range(200000):
        q = rng.uniform([margin, margin], [cols - margin, rows - margin])
        if all(np.hypot(*(q - r)) >= spacing for r in p):
            p.append(q)
            if len(p) == beads:
                return np.array(p)
    raise ValueError(f"{beads} beads {spacing} px apart do not fit in {cols} x {rows} px")


def frame(params, rows, cols, xy, z, bits, seed):
    """One frame of beads at xy (beads x 2) and heights z (px, one or per bead). A 16-bit frame
    is four 8-bit exposures added over a camera offset of 400: finer grey levels, a larger range."""
    xyz = np.column_stack([xy, np.broadcast_to(z, len(xy))])
    if bits == 8:
        return simulate.render(params, rows, cols, xyz, WINDOW, seed)
    return sum(simulate.render(params, rows, cols, xyz, WINDOW, 4 * seed + j).astype(np.uint16) for j in range(4)) + 400


def stack(appearance, rows, cols, xy, heights, frames_per_slice, bits, seed=1):
    """slices x frames x rows x cols: slice s with every bead at heights[s] px."""
    params = simulate.model_params(**APPEARANCES[appearance])
    return np.stack([np.stack([frame(params, rows, cols, xy, z, bits, seed * 100003 + s * frames_per_slice + f)
                               for f in range(frames_per_slice)]) for s, z in enumerate(heights)])
