"""The launcher starts, opens its window hidden, asks the remote application whether it answers,
keeps running, and ends (with its web view's helper processes) when terminated."""

import os
import signal
from pathlib import Path

from harness import holds_for, wait_until


def process_group(pgid: int) -> list[int]:
    members = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        if int(fields[2]) == pgid and fields[0] != "Z":
            members.append(int(entry.name))
    return members


def test_launcher_starts_hidden_and_ends_when_terminated(launcher, standin, ostrel_bin):
    # With no answer to the start page's check, nothing has a reason to show the window before
    # the check gives up (8 s).
    standin.mode = "hang"
    app = launcher.start_ostrel()

    def shown():
        return [w for w in app.windows(name="^Ostrel$") if w.is_viewable()]

    check = standin.wait_for_request(lambda r: r.method == "HEAD", timeout=15)
    assert (check.scheme, check.host, check.path) == ("https", "www.ostrel.test", "/?desktop=1")
    holds_for(lambda: app.alive() and not shown(), 3.0,
              message="the launcher runs with its window hidden")
    assert len(process_group(app.pid)) > 1  # the web view's own processes

    # The offline notice (or at the latest the startup reveal) brings the window out.
    window = app.main_window(timeout=15)
    wait_until(window.is_viewable, 5, message="the window to be shown")
    assert window.title() == "Ostrel"
    assert window.pid() == app.pid

    app.signal(signal.SIGTERM)
    status = app.wait(timeout=10)
    assert status in (0, -signal.SIGTERM), app.describe()
    wait_until(lambda: not process_group(app.pid), 10,
               message="the web view's processes to end with the launcher")
    assert "failed at" not in app.stderr(), app.stderr()
    # Its web data went to this test's folders, never to the sandbox's own.
    for variable in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        assert os.listdir(os.environ[variable]) == [], variable
