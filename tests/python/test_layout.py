"""The package's struct layouts and constants against the C headers, compiled here
independently of the build's generator."""
import ctypes
import os
import re
import subprocess

import pytest

import beadtrack._lib as lib
from conftest import REPO, c_compiler

HEADERS = ["include/vandrelsession.h", "include/vandrel.h", "include/kestrum.h", "include/trackcal.h",
           "include/arrayhandles.h", "include/pixeltypes.h", "include/beadtables.h", "synth/beadsynth.h"]
STRUCTS = [lib.VandrelSessionShape, lib.VandrelBeadTables, lib.CalibrationRecord, lib.XYZTrackInData,
           lib.XYZTrackOutData, lib.BeadSynthParams, lib.BeadSynthTetherParams, lib.BeadSynthTetherMotion]


def test_struct_sizes_and_offsets_match_the_headers(tmp_path):
    lines = ['#include <stddef.h>', '#include <stdio.h>'] + [f'#include "{h}"' for h in HEADERS]
    lines.append("int main(void) {")
    for s in STRUCTS:
        n = s.__name__
        lines.append(f'    printf("{n} %zu\\n", sizeof({n}));')
        for field, _t in s._fields_:
            lines.append(f'    printf("{n}.{field} %zu %zu\\n", offsetof({n}, {field}), sizeof((({n}*)0)->{field}));')
    lines.append("    return 0;\n}")
    src = tmp_path / "layout.c"
    src.write_text("\n".join(lines))
    exe = tmp_path / "layout"
    subprocess.run([c_compiler(), "-std=c11", f"-I{REPO}", f"-I{REPO}/include", str(src), "-o", str(exe)], check=True)
    c = dict(line.split(" ", 1) for line in subprocess.run([str(exe)], capture_output=True, text=True,
                                                          check=True).stdout.splitlines())
    for s in STRUCTS:
        n = s.__name__
        assert int(c[n]) == ctypes.sizeof(s), n
        for field, t in s._fields_:
            offset, size = map(int, c[f"{n}.{field}"].split())
            assert getattr(s, field).offset == offset, f"{n}.{field}"
            assert ctypes.sizeof(t) == size, f"{n}.{field}"


def test_every_numeric_constant_of_the_headers_is_in_the_package_with_its_value():
    found = {}
    for h in HEADERS:
        text = open(os.path.join(REPO, h)).read()
        for name, value in re.findall(r"^#define\s+([A-Z][A-Z0-9_]+)\s+(-?\d+)\b", text, re.M):
            found[name] = int(value)
    # Constants defined as another header's constant, by name.
    for h in HEADERS:
        text = open(os.path.join(REPO, h)).read()
        for name, other in re.findall(r"^#define\s+([A-Z][A-Z0-9_]+)\s+([A-Z][A-Z0-9_]+)\s*$", text, re.M):
            found[name] = found[other]
    assert found, "no constants found in the headers"
    assert found == lib.C
