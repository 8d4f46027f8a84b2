"""The installed package: its loader, the backend it reports, where its libraries find oneTBB
and FFTW, and, for the wheel that `bash run wheel` builds (BEADTRACK_WHEEL names it), what
auditwheel says of it."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import beadtrack as bt
from beadtrack import _lib, _libnames
from conftest import REPO, cli

WHEEL = os.environ.get("BEADTRACK_WHEEL")
wheel_only = pytest.mark.skipif(not WHEEL, reason="checks of the repaired wheel: bash run wheel runs them")

# The C and C++ runtime, which a manylinux wheel takes from the system.
RUNTIME = ("libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "libpthread.so", "libdl.so", "librt.so",
           "ld-linux")


def _import_with_lib_dir(lib_dir):
    env = dict(os.environ, BEADTRACK_LIB_DIR=str(lib_dir))
    return subprocess.run([sys.executable, "-c", "import beadtrack"], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("content, says", [(None, "library Kestrum is not installed at {path}"),
                                           (b"not a library", "library Kestrum at {path} does not load")])
def test_a_missing_or_broken_library_is_named_with_the_path_tried(tmp_path, content, says):
    for name, file in _libnames.FILES.items():
        if name != "Kestrum":
            shutil.copy(os.path.join(_lib.LIB_DIR, file), tmp_path)
    if content is not None:
        (tmp_path / _libnames.FILES["Kestrum"]).write_bytes(content)
    p = _import_with_lib_dir(tmp_path)
    assert p.returncode != 0
    assert "ImportError: " + says.format(path=tmp_path / _libnames.FILES["Kestrum"]) in p.stderr


def test_the_backend_is_reported_by_the_library_and_the_command_line():
    assert bt.backend() == _lib.VandrelBackend().decode() and bt.backend() in ("cpu", "cuda")
    p = cli("--version")
    assert p.stdout.strip() == f"beadtrack {bt.__version__} ({bt.backend()} backend)"
    if bt.backend() == "cpu":
        assert bt.session.device_problem() is None


def _resolved(library):
    """ldd's answer for each library that `library` needs: {soname: path}, with no
    LD_LIBRARY_PATH, so that only the library's own search path and the system's count."""
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    out = subprocess.run(["ldd", library], capture_output=True, text=True, check=True, env=env).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>":
            found[parts[0]] = parts[2]
    return found


def _package_libraries():
    return [os.path.join(_lib.LIB_DIR, f) for f in _libnames.FILES.values()]


def _inside_package(path):
    """Whether path lies in the package's folder or the folder of libraries auditwheel adds beside it."""
    package = os.path.dirname(os.path.realpath(bt.__file__))
    real = os.path.realpath(path)
    return real.startswith(package + os.sep) or real.startswith(package + ".libs" + os.sep)


@pytest.mark.skipif(not shutil.which("ldd"), reason="needs ldd")
def test_onetbb_comes_from_inside_the_package():
    needing = set()
    for name, library in zip(_libnames.FILES, _package_libraries()):
        for soname, path in _resolved(library).items():
            if soname.startswith("libtbb"):
                needing.add(name)
                assert _inside_package(path), f"{library} finds {soname} at {path}"
    assert {"BeadSynth"} | ({"Vandrel"} if bt.backend() == "cpu" else set()) <= needing


@wheel_only
def test_the_wheel_is_installed_outside_the_clone():
    assert not os.path.realpath(bt.__file__).startswith(os.path.realpath(REPO) + os.sep)


@wheel_only
@pytest.mark.skipif(not shutil.which("ldd"), reason="needs ldd")
def test_the_wheel_resolves_fftw_and_onetbb_inside_the_package_and_the_rest_from_the_runtime():
    seen = set()
    for library in _package_libraries():
        for soname, path in _resolved(library).items():
            assert path != "not", f"{library}: {soname} not found"
            if soname.startswith(("libfftw3", "libtbb")):
                seen.add(soname.split("-")[0].split(".")[0])
                assert _inside_package(path), f"{library} finds {soname} at {path}"
            else:
                assert soname.startswith(RUNTIME) or _inside_package(path), f"{library} needs {soname} from {path}"
    assert {"libfftw3", "libfftw3f", "libtbb"} <= seen


@wheel_only
def test_auditwheel_gives_a_manylinux_tag_and_no_external_library_but_the_runtime():
    out = subprocess.run([sys.executable, "-m", "auditwheel", "show", "--json", WHEEL], capture_output=True,
                         text=True, check=True).stdout
    info = json.loads(out)
    assert info["overall_tag"].startswith("manylinux_") and info["overall_tag"] in os.path.basename(WHEEL)
    assert info["external_libs"] == {}
    for library in info["versioned_symbols"]:
        assert library.startswith(RUNTIME), f"the wheel relies on the system's {library}"
