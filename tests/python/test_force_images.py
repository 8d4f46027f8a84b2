"""Force and extension from images: a recording of tethered beads at 0.5 pN simulated,
calibrated, tracked and fitted, through the command line, against the simulation's truth;
the tracks as a dataframe."""
import os
import sys

import numpy as np
import pytest

import beadtrack as bt
from conftest import REPO, cli

sys.path.insert(0, os.path.join(REPO, "bench"))
import force_validation as fv  # noqa: E402


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("force"))
    tracks, info, which = fv.track(d, 0.5, 1000, 1, beads=2, rows=150, cols=232, slices=60)
    return d, tracks, info, which


def test_force_and_extension_from_images_match_the_truth(run):
    d, tracks, info, which = run
    zero, extension = fv.true_surfaces(d, tracks, info, which)
    table = bt.force(tracks, exposure=fv.EXPOSURE, length=fv.TETHER, zero=zero)
    ok, lines = fv.check(table, info, extension)
    assert ok, "\n".join(lines)
    assert len(table["bead"]) == 2 * (info["beads"] - len(info["stuck_beads"]))


def test_the_command_prints_a_line_per_bead_and_writes_the_table_and_plots(run):
    d, tracks, info, _ = run
    out = os.path.join(d, "force.csv")
    p = cli("force", os.path.join(d, "tracks.h5"), "--tether", 1000, "--exposure", 0.01, "--csv", out, "--outdir",
            os.path.join(d, "plots"), "--overwrite")
    beads = [b for b in range(tracks.beads) if b not in tracks.reference]
    assert [line.split(":")[0] for line in p.stdout.splitlines()[:len(beads)]] == [f"bead {b}" for b in beads]
    assert "x (pulled): F 0.4" in p.stdout or "x (pulled): F 0.5" in p.stdout
    assert len(open(out).read().splitlines()) == 1 + 2 * len(beads)
    assert sorted(os.listdir(os.path.join(d, "plots"))) == sorted(
        [f"force_bead{b}.png" for b in beads] + ["force_extension.png"])
    again = cli("force", os.path.join(d, "tracks.h5"), "--csv", out, check=False)
    assert again.returncode == 1 and "--overwrite" in again.stderr


@pytest.mark.parametrize("args, message", [(("--pull-axis", "z"), "invalid choice"), (("--zero", "a"), "not a number")])
def test_bad_force_options_are_refused(run, args, message):
    d = run[0]
    p = cli("force", os.path.join(d, "tracks.h5"), *args, check=False)
    assert p.returncode == 2 and message in p.stderr


def test_tracks_as_a_long_dataframe(run):
    tracks = run[1]
    df = tracks.to_dataframe()
    assert list(df.columns[:3]) == ["frame", "time", "bead"] and len(df) == tracks.frames * tracks.beads
    b = tracks.beads - 1
    rows = df[df.bead == b]
    np.testing.assert_array_equal(rows["frame"], np.arange(tracks.frames))
    np.testing.assert_array_equal(rows["z_nm"], tracks.column("z_nm")[:, b])
    np.testing.assert_allclose(rows["time"], np.arange(tracks.frames) / 100.0)
