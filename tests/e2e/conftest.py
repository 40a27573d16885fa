"""Fixtures of the end-to-end tests. They run only inside sandbox.sh (see its header)."""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
import standin as standin_module  # noqa: E402
import xwindows  # noqa: E402


def pytest_configure(config):
    if os.environ.get("E2E_SANDBOX") != "1":
        raise pytest.UsageError(
            "the end-to-end tests run only inside their sandbox (private network, hosts file, "
            "test CA, recording opener, Xvfb): run them as root through "
            f"{HERE / 'sandbox.sh'} /usr/bin/python3 -m pytest ...")


# ---- paths -----------------------------------------------------------------------------------


@pytest.fixture(scope="session")
def artifacts_dir() -> Path:
    """Where screenshots and the logs of failed tests are kept after the run."""
    path = Path(os.environ.get("E2E_ARTIFACTS") or HERE / "artifacts")
    path.mkdir(parents=True, exist_ok=True)
    return path


def _program(variable: str, what: str) -> str:
    path = os.environ.get(variable)
    if not path:
        return ""
    if not os.access(path, os.X_OK):
        pytest.fail(f"{variable}={path}: {what} is not built (or not executable)")
    return path


@pytest.fixture(scope="session")
def ostrel_bin() -> str:
    """The launcher built for the test host (the ostrel-test target)."""
    path = _program("OSTREL_BIN", "the launcher")
    if not path:
        pytest.fail("OSTREL_BIN is not set: run the suite through ctest (label e2e), which "
                    "points it at the ostrel-test build")
    return path


@pytest.fixture(scope="session")
def ostrel_probe() -> str:
    """The launcher with a control channel (the ostrel-probe target)."""
    path = _program("OSTREL_PROBE", "the probe")
    if not path:
        pytest.skip("OSTREL_PROBE is not set: the ostrel-probe target is not part of this build")
    return path


# ---- the remote application ------------------------------------------------------------------


@pytest.fixture
def standin():
    """The stand-in remote application, in mode "up"; set `standin.mode` to change it."""
    server = standin_module.StandIn(os.environ["E2E_SERVER_CERT"], os.environ["E2E_SERVER_KEY"])
    server.start("up")
    yield server
    server.stop()


# ---- programs and the display ----------------------------------------------------------------


@pytest.fixture
def launcher(tmp_path):
    """Starts programs with this test's own HOME and XDG folders; stops them at the end."""
    starter = harness.Launcher(tmp_path / "run",
                               ostrel_bin=os.environ.get("OSTREL_BIN") or None,
                               ostrel_probe=os.environ.get("OSTREL_PROBE") or None)
    yield starter
    starter.stop_all()


@pytest.fixture
def shell(launcher):
    """The shell on its own (veneer-harness) on its embedded index page."""
    path = os.environ.get("VENEER_HARNESS")
    if not path:
        pytest.fail("VENEER_HARNESS is not set: run the suite through ctest")
    program = launcher.start_probe(argv=[path])
    program.wait_ready()
    program.wait_page_load("veneer://localhost/index.html")
    return program


@pytest.fixture
def window_manager(launcher):
    """A running window manager (openbox): real close requests, activation, work areas. Ask for
    it before starting the program whose windows it should manage."""
    # A loaded machine now and then refuses a new X client its display; start it again then.
    for attempt in range(3):
        program = launcher.start(["openbox", "--sm-disable"], name=f"openbox-{attempt + 1}")
        try:
            name = xwindows.wait_for_window_manager(timeout=10)
            break
        except AssertionError:
            program.terminate()
            if attempt == 2:
                raise
    yield name
    program.terminate()


@pytest.fixture
def opener():
    """The calls of the system opener made during this test."""
    return harness.OpenerLog(os.environ["E2E_OPENER_LOG"], os.environ["E2E_OPENER_DETAILS"])


def _slug(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", text).strip("_")[:120]


@pytest.fixture
def screenshot(request, artifacts_dir):
    """screenshot(label) saves the screen under the artifacts folder and returns the path."""
    def take(label: str = "screen") -> Path:
        return xwindows.screenshot(artifacts_dir / f"{_slug(request.node.nodeid)}-{_slug(label)}.png")
    return take


# ---- what a failed test leaves behind --------------------------------------------------------


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when not in ("setup", "call") or not report.failed:
        return
    values = getattr(item, "funcargs", {})
    starter = values.get("launcher")
    if isinstance(starter, harness.Launcher) and starter.programs:
        report.sections.append(("programs", starter.describe()))
    server = values.get("standin")
    if isinstance(server, standin_module.StandIn):
        lines = [f"mode {server.mode}"]
        lines += [f"{r.scheme}:{r.port} {r.method} {r.host} {r.path} ({r.mode})"
                  for r in server.requests]
        lines += [f"report from {r.origin}: {r.body!r}" for r in server.reports]
        lines += [f"error: {e}" for e in server.errors]
        report.sections.append(("stand-in", "\n".join(lines)))
    log = values.get("opener")
    if isinstance(log, harness.OpenerLog):
        report.sections.append(("system opener", "\n".join(map(repr, log.calls())) or "no calls"))
    folder = values.get("artifacts_dir") or os.environ.get("E2E_ARTIFACTS") or HERE / "artifacts"
    try:
        Path(folder).mkdir(parents=True, exist_ok=True)
        shot = xwindows.screenshot(Path(folder) / f"{_slug(item.nodeid)}-failed.png")
        report.sections.append(("screenshot", str(shot)))
    except Exception as error:  # a failed screenshot must not hide the failure itself
        report.sections.append(("screenshot", f"none: {error}"))
