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


# On a package built for the CUDA backend, where the machine has no usable GPU, the runtime's
# reason for it; None where there is a device, and always on the CPU backend.
def _no_device():
    import beadtrack as bt
    return bt.session.device_problem()


NO_DEVICE = _no_device()
# The errors found to be for want of a GPU: a fixture's cache raises the same one again.
_NO_DEVICE_ERRORS = set()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test that fails for want of a GPU (its error, or what it printed, carries the runtime's
    reason: raised by a session or the export, or printed by the command line) skips instead,
    saying so. A test that reads a file another fixture writes asks for that fixture, so that it
    skips with it."""
    outcome = yield
    report = outcome.get_result()
    error = call.excinfo.value if call.excinfo is not None else None
    if not NO_DEVICE or not report.failed or error is None:
        return
    if error in _NO_DEVICE_ERRORS or NO_DEVICE in f"{error} {getattr(error, 'stderr', '')} {report.capstderr}":
        _NO_DEVICE_ERRORS.add(error)
        report.outcome = "skipped"
        report.longrepr = (str(item.path), item.location[1] or 0, f"needs a GPU: {NO_DEVICE}")
