"""The built modules: what they link, what they export, what the wheel holds."""

from __future__ import annotations

import importlib.util
import re
import subprocess
import zipfile

import pytest

MODULES = [
    "fexlo_quilbo_tessk.evaluators.impl.velkor_impl",
    "fexlo_quilbo_tessk.providers.brontal_provider",
    "fexlo_quilbo_tessk.providers.plindor_provider",
    "fexlo_quilbo_tessk.providers.sorvik_provider",
    "fexlo_quilbo_tessk.evaluators.impl.raskol_impl",
]
# The C runtime: libc, libm and glibc's own loader (which provides __tls_get_addr for the
# thread-local storage of the statically linked C++ runtime).
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}


def module_file(name):
    spec = importlib.util.find_spec(name)
    assert spec is not None and spec.origin.endswith(".so"), name
    return spec.origin


@pytest.mark.parametrize("name", MODULES)
def test_needs_only_libc_and_libm(name):
    dynamic = subprocess.run(["readelf", "-d", module_file(name)], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    assert needed <= ALLOWED_NEEDED, needed
    assert "libpython" not in dynamic


@pytest.mark.parametrize("name", MODULES)
def test_exports_only_its_init(name):
    out = subprocess.run(
        ["nm", "-D", "--defined-only", module_file(name)], capture_output=True, text=True, check=True
    ).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert exported == {"PyInit_" + name.rsplit(".", 1)[1]}


def test_wheel_holds_only_the_native_modules(built_wheel):
    names = [n for n in zipfile.ZipFile(built_wheel).namelist() if ".dist-info/" not in n]
    expected = {m.replace(".", "/") for m in MODULES}
    assert {n.split(".cpython")[0] for n in names} == expected, names
