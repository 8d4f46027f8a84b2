"""Shared fixtures of the package's tests: a small simulated data set written once through the
command line, and the repository's folders (C headers) for the layout and direct-call tests."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def c_compiler():
    """A C compiler on the path; the test skips without one."""
    for c in ("cc", "gcc", "clang"):
        if shutil.which(c):
            return c
    pytest.skip("no C compiler")


def cli(*args, check=True):
    """Runs python3 -m beadtrack with the arguments; returns the completed process."""
    p = subprocess.run([sys.executable, "-m", "beadtrack", *map(str, args)], capture_output=True, text=True,
                       stdin=subprocess.DEVNULL)
    if check and p.returncode != 0:
        raise AssertionError(f"beadtrack {' '.join(map(str, args))} failed:\n{p.stdout}\n{p.stderr}")
    return p


@pytest.fixture(scope="session")
def simulated(tmp_path_factory):
    """simulate: 6 beads (2 stuck) in 80 frames of 232 x 336 px, a stack of 100 slices x 2 frames."""
    d = tmp_path_factory.mktemp("sim")
    cli("simulate", d, "--beads", 6, "--frames", 80, "--rows", 232, "--cols", 336, "--frames-per-slice", 2,
        "--stuck", 2, "--seed", 3, "--no-progress")
    return d


@pytest.fixture(scope="session")
def calibration(simulated):
    """The simulated stack calibrated through the command line (beads found in the middle slice)."""
    import beadtrack as bt
    out = simulated / "calibration.h5"
    cli("find", simulated / "zstack.tif", "--frame", 100, "--frames-per-slice", 2, "--out", simulated / "beads.csv")
    cli("calibrate", simulated / "zstack.tif", "--step", 15, "--pixel-size", 100, "--frames-per-slice", 2,
        "--beads", simulated / "beads.csv", "--out", out)
    return bt.Calibration.load(out)


@pytest.fixture(scope="session")
def frames(simulated):
    import tifffile
    return tifffile.imread(simulated / "recording.tif")


@pytest.fixture
def rng():
    return np.random.default_rng(5)
