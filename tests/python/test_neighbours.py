"""Held-out frames of crowded fields: within the disc a bead is tracked from, its neighbours'
images are swapped for their images at other heights while the bead keeps its own pixels, so
that the held-out error the calibration reports sees the neighbours' rings as a recording
does."""
import copy
import warnings

import numpy as np
import pytest

import beadtrack as bt
from beadtrack import neighbours
import synthfields as sf

XY = np.array([[60.3, 70.6], [128.8, 75.2], [95.1, 130.4]])  # three beads about 65 px apart
ROUGH = np.round(XY[:, 0]), np.round(XY[:, 1])


def square(frame, b, half=32):
    x, y = np.round(XY[b]).astype(int)
    return frame[y - half:y + half, x - half:x + half].astype(np.float64)


def test_a_neighbours_image_is_swapped_for_its_image_at_another_height():
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, 200, 190, XY, z, 16, 5 + k) for k, z in enumerate((5.0, 12.0))])
    reaches = neighbours.reach(frames[:, None], np.repeat(XY[:, None], 2, axis=1), 64)
    touch = neighbours.touching(ROUGH, 64, reaches)
    assert touch[0, 1] and touch[1, 0] and not touch.diagonal().any()
    # In frame 0 every bead's neighbours show their images of frame 1 (12 px up), each bead its own.
    partner = np.array([[1, 0]] * 3)
    swap = neighbours.Swap(frames[None], np.repeat(XY[:, None], 2, axis=1), partner, touch, reaches, 64)
    out = frames.copy()
    for k in range(2):
        swap.apply(out[k], k)
    noise = sf.frame(params, 200, 190, XY, 5.0, 16, 18)
    for b in range(3):
        target = sf.frame(params, 200, 190, XY, np.where(np.arange(3) == b, 5.0, 12.0), 16, 17 + b)
        level = np.sqrt(np.mean((square(noise, b) - square(frames[0], b)) ** 2))
        swapped, unswapped = (np.sqrt(np.mean((square(f, b) - square(target, b)) ** 2)) for f in (out[0], frames[0]))
        # What the square differs by beyond noise is halved: the model's images are additive
        # and radial, synth's beads multiply each other's light within square windows.
        assert swapped ** 2 - level ** 2 < 0.7 * (unswapped ** 2 - level ** 2), (b, swapped, level, unswapped)
    # Frame 1 shows its neighbours' images of frame 0; pixels beyond every disc are kept.
    np.testing.assert_array_equal(out[0, 180:], frames[0, 180:])
    assert not np.array_equal(out[1], frames[1])


def test_beads_whose_images_do_not_reach_each_other_are_left_alone():
    params = bt.simulate.model_params(model="sphere")
    xy = np.array([[70.0, 70.0], [170.0, 70.0]])
    stack = np.stack([sf.frame(params, 140, 240, xy, z, 8, k)[None] for k, z in enumerate(np.linspace(-6, 6, 7))])
    reaches = neighbours.reach(stack, np.repeat(xy[:, None], 7, axis=1), 64)
    assert (reaches < 50).all()  # the sphere's disc and rings stay within about 32 px
    assert not neighbours.touching((xy[:, 0], xy[:, 1]), 64, reaches).any()



CLOSE = np.array([[60.4, 60.7], [101.2, 62.3], [80.6, 96.1]])  # three beads about 40 px apart


def close_swap(order, partner):
    """Frame 0 of two (beads at 5 and 12 px) swapped with the beads numbered in `order`."""
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, 160, 160, CLOSE, z, 16, 3 + k) for k, z in enumerate((5.0, 12.0))])
    xy = CLOSE[order]
    centres = np.repeat(xy[:, None], 2, axis=1)
    reaches = neighbours.reach(frames[:, None], centres, 64)
    touch = neighbours.touching((np.round(xy[:, 0]), np.round(xy[:, 1])), 64, reaches)
    assert touch[~np.eye(3, dtype=bool)].all()
    out = frames[0].copy()
    neighbours.Swap(frames[None], centres, np.asarray(partner)[order], touch, reaches, 64).apply(out, 0)
    return frames[0], out


def own_region(b, shape=(160, 160), disc=33):
    """The pixels of bead b's disc that lie nearer to it than to the other beads."""
    yy, xx = np.mgrid[:shape[0], :shape[1]]
    r = np.hypot(xx[None] - CLOSE[:, 0, None, None], yy[None] - CLOSE[:, 1, None, None])
    return (r[b] <= disc) & (np.argmin(r, axis=0) == b)


def test_the_swap_of_overlapping_discs_does_not_depend_on_the_beads_order():
    # Each bead's box covers part of its neighbours' discs; writing a box back must keep the
    # pixels a nearer neighbour's swap changed.
    partner = [[1, 0]] * 3
    original, out = close_swap([0, 1, 2], partner)
    for order in ([2, 1, 0], [1, 2, 0]):
        np.testing.assert_array_equal(close_swap(order, partner)[1], out)
    for b in range(3):
        region = own_region(b)
        assert np.mean(out[region] != original[region]) > 0.5, b


def test_a_bead_keeps_its_own_pixels_where_its_neighbours_stay():
    # Beads 0 and 2 are shown at their own height (their partner frame is the frame itself):
    # bead 1's disc is left as it was, and its own image there with it, while the discs of
    # beads 0 and 2 show bead 1 at another height.
    original, out = close_swap([0, 1, 2], [[0, 1], [1, 0], [0, 1]])
    np.testing.assert_array_equal(out[own_region(1)], original[own_region(1)])
    for b in (0, 2):
        assert np.mean(out[own_region(b)] != original[own_region(b)]) > 0.5, b


def test_a_pixel_of_two_discs_changes_only_for_the_nearer_bead():
    # Beads 0 and 1 lie close enough for their discs to overlap, but are taken as not reaching
    # each other; bead 2 reaches both. The overlap's pixels must show bead 2's swap once, for
    # the nearer of beads 0 and 1, as each bead's swap alone shows it.
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, 160, 160, CLOSE, z, 16, 3 + k) for k, z in enumerate((5.0, 12.0))])
    centres = np.repeat(CLOSE[:, None], 2, axis=1)
    reaches = neighbours.reach(frames[:, None], centres, 64)
    touch = np.array([[False, False, True], [False, False, True], [True, True, False]])
    swap = neighbours.Swap(frames[None], centres, np.array([[1, 0]] * 3), touch, reaches, 64)
    out = frames[0].copy()
    swap.apply(out, 0)
    for b in range(3):
        alone = copy.copy(swap)
        alone.touch = np.zeros_like(touch)
        alone.touch[b] = touch[b]
        expected = frames[0].copy()
        alone.apply(expected, 0)
        np.testing.assert_array_equal(out[own_region(b)], expected[own_region(b)], err_msg=str(b))


@pytest.fixture(scope="module")
def crowded():
    side, beads, slices = 300, 8, 24
    xy = sf.positions(beads, side, side, 72, 45, seed=5)
    stack = sf.stack("ringed", side, side, xy, 2.0 + np.arange(slices), 2, 8, seed=3)
    s = np.random.default_rng(11).uniform(0.1 * (slices - 1), 0.9 * (slices - 1), (20, beads))
    params = bt.simulate.model_params()
    frames = np.stack([sf.frame(params, side, side, xy, 2.0 + s[k], 8, 7000 + k) for k in range(len(s))])
    return xy, stack, s, frames


def test_the_held_out_error_of_a_crowded_field_matches_the_truth(crowded):
    # Without the swap the held-out frames carry the neighbours' rings at the bead's own
    # height, as the tables do, and the error reported is 0.77 of the true one.
    xy, stack, s, frames = crowded
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cal = bt.Calibration.from_stack(stack, 100, 100)
    assert cal.beads == len(xy)
    order = [int(np.argmin(np.hypot(*(xy - p).T))) for p in cal.positions]
    with bt.Session(cal.tables(), stack.shape[2], stack.shape[3], cal.cross, len(frames)) as session:
        z = session.track(frames, cal.positions[:, 0], cal.positions[:, 1])[2]
    truth = np.median(np.sqrt(np.nanmean(((cal.z_slices(z) - s[:, order]) * 100) ** 2, axis=0)))
    ratio = np.median(cal.heldout_error_nm) / truth
    assert 0.83 < ratio < 1.3, ratio
