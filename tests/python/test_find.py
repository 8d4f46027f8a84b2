"""Finding beads: every bead of sparse and crowded fields of every appearance, 8- and 16-bit,
with the defaults and no false one; only a stronger neighbour vetoes a candidate."""
import numpy as np
import pytest

import beadtrack as bt
import synthfields as sf

# Field: (side px, beads, least distance px, height px).
FIELDS = {"sparse, far from focus": (512, 6, 150, 15.0), "crowded": (300, 9, 72, 9.0),
          "crowded, far from focus": (300, 9, 72, 15.0)}


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("appearance", list(sf.APPEARANCES))
@pytest.mark.parametrize("field", list(FIELDS))
def test_every_bead_is_found_and_no_false_one(field, appearance, bits):
    side, beads, spacing, z = FIELDS[field]
    xy = sf.positions(beads, side, side, spacing, 45, seed=4)
    frame = sf.stack(appearance, side, side, xy, [z], 1, bits, seed=2)[0, 0]
    accepted = np.array([(c.x, c.y) for c in bt.find_beads(frame) if c.accepted]).reshape(-1, 2)
    off = np.array([np.min(np.hypot(*(xy - p).T)) for p in accepted])
    assert (off < 2).all(), f"false beads at {accepted[off >= 2].tolist()}"
    assert len(accepted) == beads


@pytest.mark.parametrize("z", [4.0, 22.0, 62.0, 142.0])
def test_beads_whose_rings_widen_towards_their_centre_are_found(z):
    # Hologram beads 2 to 14 um from focus, each drawn over 136 px: within the template's
    # radius their rings are several times wider than the frame's spectral peak, which comes
    # from their outer rings; with that spacing alone no candidate reached the threshold.
    xy = np.array([(90.0 + 140 * j, 90.0 + 140 * i) for i in range(2) for j in range(3)]) + 0.3
    params = bt.simulate.model_params()
    frame = bt.simulate.render(params, 320, 460, np.column_stack([xy, np.full(6, z)]), 136, seed=3)
    accepted = np.array([(c.x, c.y) for c in bt.find_beads(frame) if c.accepted]).reshape(-1, 2)
    off = np.array([np.min(np.hypot(*(xy - p).T)) for p in accepted])
    assert len(accepted) == 6 and (off < 2).all(), accepted.tolist()


def test_a_weaker_neighbour_vetoes_nothing_and_a_stronger_one_does():
    params = bt.simulate.model_params(photons=0)
    strong = bt.simulate.render(params, 200, 300, [[100, 100, 6.0]]).astype(np.float64)
    weak = bt.simulate.render(params, 200, 300, [[145, 100, 6.0]]).astype(np.float64)
    far = bt.simulate.render(params, 200, 300, [[230, 100, 6.0]]).astype(np.float64)
    frame = strong + 0.3 * (weak - 100) + (far - 100)
    found = {(c.x, c.y): c for c in bt.find_beads(frame)}
    assert found[(100, 100)].accepted and found[(230, 100)].accepted
    assert not found[(145, 100)].accepted
    assert found[(145, 100)].reason.startswith("too close to the bead at (100, 100): 45.0 px apart")


def test_a_frame_without_structure_gives_no_candidate():
    assert bt.find_beads(np.full((64, 64), 7, np.uint16)) == []
