"""Both bead models through the package: stacks of 20 beads, sparse and crowded, 8- and 16-bit,
calibrated with no option find every bead and no false one; the model is chosen by name in
Python and on the command line, and an unknown one is refused."""
import itertools
import json
import warnings

import numpy as np
import pytest

import beadtrack as bt
from beadtrack import simulate
import synthfields as sf
from conftest import cli

BEADS, SLICES = 20, 6
FIELDS = {"sparse": (800, 120), "crowded": (460, 72)}  # frame side px, least distance between beads px


@pytest.mark.parametrize("appearance, field, bits", list(itertools.product(("ringed", "sphere"), FIELDS, (8, 16))))
def test_calibrate_with_no_option_finds_every_bead_and_no_false_one(appearance, field, bits):
    size, spacing = FIELDS[field]
    xy = sf.positions(BEADS, size, size, spacing, 45, seed=5)
    step = 100 / sf.PIXEL_NM[appearance]  # px of height per 100 nm slice
    stack = sf.stack(appearance, size, size, xy, sf.Z0[appearance] + 4 + step * np.arange(SLICES), 2, bits, seed=3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # six slices are too few for some beads' held-out error
        cal = bt.Calibration.from_stack(stack, 100, sf.PIXEL_NM[appearance])
    off = np.array([np.min(np.hypot(*(xy - p).T)) for p in cal.positions])
    assert (off < 2).all(), f"false beads at {cal.positions[off >= 2].tolist()}"
    assert cal.beads == BEADS
    assert np.isfinite(cal.heldout_error_nm).all()


def test_the_models_are_named_in_one_place_and_draw_different_beads():
    assert list(simulate.MODELS) == ["hologram", "sphere"]
    xyz = [[40.3, 39.6, 6.0]]
    hologram = simulate.render(simulate.model_params(photons=0), 80, 80, xyz)
    sphere = simulate.render(simulate.model_params("sphere", photons=0), 80, 80, xyz)
    assert np.abs(hologram.astype(int) - sphere).max() > 20
    np.testing.assert_array_equal(simulate.render(simulate.model_params("hologram", photons=0), 80, 80, xyz), hologram)
    with pytest.raises(ValueError, match="model must be one of hologram, sphere, not 'disc'"):
        simulate.model_params("disc")
    bad = simulate.model_params()
    bad.model = len(simulate.MODELS)
    with pytest.raises(ValueError, match=r"model must be one of 0 \(hologram\), 1 \(sphere\), not 2"):
        simulate.render(bad, 8, 8, xyz)


def test_simulate_draws_the_model_it_is_given(tmp_path):
    import tifffile
    args = ("--beads", 2, "--frames", 2, "--rows", 200, "--cols", 300, "--slices", 5, "--frames-per-slice", 1,
            "--stuck", 0, "--no-progress")
    cli("simulate", tmp_path / "h", *args)
    cli("simulate", tmp_path / "s", *args, "--model", "sphere")
    assert json.loads((tmp_path / "s" / "simulation.json").read_text())["model"] == "sphere"
    h, s = (tifffile.imread(tmp_path / d / "zstack.tif") for d in ("h", "s"))
    assert h.shape == s.shape and not np.array_equal(h, s)
    p = cli("simulate", tmp_path / "x", *args, "--model", "disc", check=False)
    assert p.returncode == 2 and "invalid choice: 'disc'" in p.stderr
