"""Fixtures shared by the test modules."""

from __future__ import annotations

import os
import sys
import sysconfig
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

from os_shim import build_shim, run_program


@pytest.fixture(scope="session")
def shim_library(tmp_path_factory) -> Path:
    library = build_shim(tmp_path_factory.mktemp("shim"))
    if library is None:
        pytest.skip("no C compiler to build the failing-OS shim")
    return library


@pytest.fixture
def run_with_shim(shim_library):
    """run(body, **params) -> (reported result, stderr) of a program under the shim.

    The vDSO is hidden unless vdso="pass", so the module's random requests
    reach the shim's getrandom(); with it, they go to the kernel's vDSO.
    """

    def run(body: str, vdso: str = "hide", **params):
        env = {"KESTRAND_SHIM_LIBRARY": str(shim_library), "KESTRAND_SHIM_VDSO": vdso}
        return run_program(body, params, str(shim_library), env)

    return run


# On a free-threaded interpreter the whole suite must run with the GIL off:
# importing an extension that does not declare Py_mod_gil turns it on for the
# rest of the process, and then every test below would pass with a GIL after
# all. Checked once kestrand is imported, after each test (naming the one that
# turned it on) and at the session's end.
FREE_THREADED = sysconfig.get_config_var("Py_GIL_DISABLED") == 1

if FREE_THREADED:
    def gil_enabled_after(what: str) -> str | None:
        if sys._is_gil_enabled():
            return f"the GIL is enabled after {what} on a free-threaded interpreter"
        return None

    def pytest_sessionstart(session):
        import kestrand  # noqa: F401
        if problem := gil_enabled_after("importing kestrand"):
            pytest.exit(problem, returncode=pytest.ExitCode.TESTS_FAILED)

    @pytest.fixture(autouse=True)
    def gil_stays_off(request):
        yield
        problem = gil_enabled_after(request.node.nodeid)
        assert problem is None, problem

    def pytest_sessionfinish(session, exitstatus):
        if problem := gil_enabled_after("the session"):
            print(f"\nerror: {problem}", file=sys.stderr)
            session.exitstatus = pytest.ExitCode.TESTS_FAILED


# Hypothesis: a fixed number of examples per property in every run ("ci", the
# default), more with HYPOTHESIS_PROFILE=long. No deadline and no speed health
# check: an outcome must not depend on how fast a loaded machine is. Under
# emulation ("emulated", set by the arm64 stage) each example costs ten times
# as much; there the properties check the machine's code paths, while every
# native interpreter runs them with the full count. A debug interpreter
# ("checked", set by the debug stages) is native but several times slower; it
# is there for its checks on every path the properties reach, which a third of
# the count reaches as well.
settings.register_profile("ci", max_examples=300, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow], print_blob=True)
settings.register_profile("long", parent=settings.get_profile("ci"), max_examples=5000)
settings.register_profile("emulated", parent=settings.get_profile("ci"), max_examples=60)
settings.register_profile("checked", parent=settings.get_profile("ci"), max_examples=100)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))
