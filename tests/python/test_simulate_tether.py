"""simulate with a force: the truth holds the tether model's positions in px and slices about
the stuck beads' drift, simulation.json its parameters and expectations, and arguments that
do not fit are refused in one line."""
import json

import numpy as np
import pytest

from beadtrack import simulate as sim
from conftest import cli

ARGS = ("--beads", 4, "--frames", 100, "--slices", 60, "--rows", 160, "--cols", 224, "--cross", 32,
        "--frames-per-slice", 1, "--stuck", 1, "--supersample", 1, "--seed", 4, "--no-progress")


@pytest.fixture(scope="module")
def tethered(tmp_path_factory):
    d = tmp_path_factory.mktemp("tether")
    cli("simulate", d, *ARGS, "--force", 0.2, "--tether", 1500, "--exposure", 0.004)
    info = json.loads((d / "simulation.json").read_text())
    truth = np.loadtxt(d / "truth.csv", delimiter=",", skiprows=1).reshape(info["frames"], info["beads"], 6)
    return info, truth


def test_the_truth_holds_the_models_positions_about_the_stuck_beads(tethered):
    info, truth = tethered
    t = info["tether"]
    params = sim.tether_params(0.2, 1500, 0.004, info["frame_rate"], t["substeps"])
    stuck = info["stuck_beads"]
    assert len(stuck) == 1
    drift = truth[:, stuck[0], 2:5] - truth[0, stuck[0], 2:5]
    scale = np.array([info["pixel_size_nm"], info["pixel_size_nm"], info["slice_step_nm"]])
    for b in sorted(set(range(info["beads"])) - set(stuck)):
        nm = sim.tether_trace(params, info["frames"], t["bead_seeds"][b])
        moved = truth[:, b, 2:5] - truth[0, b, 2:5] - drift
        np.testing.assert_allclose(moved, (nm - nm[0]) / scale, rtol=0, atol=3e-6)


def test_simulation_json_records_the_model_and_what_it_implies(tethered):
    info, _ = tethered
    t = info["tether"]
    kt = 1.380649e-2 * t["temperature_K"]
    assert (t["force_pN"], t["tether_nm"], t["exposure_s"]) == (0.2, 1500, 0.004)
    assert (t["bead_radius_nm"], t["viscosity_Pa_s"], t["temperature_K"]) == (500, 1e-3, 296)
    assert t["variance_nm2"]["x"] == pytest.approx(kt * 1500 / 0.2, rel=1e-12)
    assert t["corner_frequency_Hz"]["x"] == pytest.approx(0.2 / 1500 / (2 * np.pi * t["drag_pN_s_per_nm"]["x"]))
    assert t["variance_nm2"]["z"] == pytest.approx(kt / t["stiffness_pN_per_nm"]["z"])
    assert 0 < t["exposed_variance_nm2"]["x"] < t["variance_nm2"]["x"]
    assert t["bead_height_nm"] == pytest.approx(t["extension_nm"] + 500)


@pytest.mark.parametrize("extra, message", [
    (("--tether", 1000), "needs a force"),
    (("--force", 1, "--exposure", 0.02), "longer than the frame period"),
    (("--force", 0.2, "--slices", 40), "does not hold them"),
    (("--force", 0.1, "--beads", 9), "moving"),
])
def test_arguments_that_do_not_fit_are_refused_in_one_line(tmp_path, extra, message):
    p = cli("simulate", tmp_path / "out", *ARGS, *extra, check=False)
    assert p.returncode == 1
    assert message in p.stderr and len(p.stderr.strip().splitlines()) == 1
    assert not (tmp_path / "out").exists()
