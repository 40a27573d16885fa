"""The window comes back by itself: after its page's process ends (killed, crashed, out of memory),
after a navigation or redirect that the policy refuses, and after a load of the remote application
that fails (through the start page, trying again ever later when it fails again)."""

from __future__ import annotations

import os
import signal
import time
from pathlib import Path

import pytest

from harness import holds_for, wait_until
from start_page_helpers import (OFFLINE_TOLERANCE, click, element_centre, notice,
                                notice_visible)

REMOTE = "https://www.ostrel.test/?desktop=1"
START_PAGE = "veneer://localhost/index.html"


# ---- refused redirects -------------------------------------------------------------------------

# Where the product's host sends the window (each is refused), and what the system opener gets:
# another site's address goes there as a link to it would.
REFUSED_TARGETS = [
    ("file:///etc/passwd", None),
    ("data:text/html,<p>redirected</p>", None),
    ("veneer://localhost/index.html", None),
    ("https://evil.example/landing", "https://evil.example/landing"),
    ("mailto:facturas@example.com", "mailto:facturas@example.com"),
]

# Starts a ticking timer in the page the first time, and then answers where the page is and how
# often the timer has run.
TICKS = """
    if (window.ticks === undefined) {
        window.ticks = 0;
        setInterval(() => window.ticks++, 50);
    }
    return [location.href, window.ticks, document.getElementById('standin') !== null];
"""


def running_remote_page(probe) -> bool:
    """The window's page is the remote application, it answers and its timers run."""
    try:
        href, ticks, home = probe.eval(TICKS, timeout=2)
    except AssertionError:
        return False
    return href == REMOTE and home and ticks >= 3


@pytest.mark.parametrize("target, opened", REFUSED_TARGETS, ids=[t[0] for t in REFUSED_TARGETS])
@pytest.mark.parametrize("how", ["location", "link"])
def test_a_refused_redirect_leaves_a_working_page(launcher, standin, opener, target, opened,
                                                  how):
    standin.route("/moved", "", status=302, headers={"Location": target})
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    if how == "location":
        probe.eval("location.href = '/moved'; return true")
    else:
        probe.eval("""
            const a = document.createElement('a');
            a.href = '/moved';
            document.body.append(a);
            a.click();
            return true;
        """)
    redirect = standin.wait_for_request(lambda r: r.path == "/moved", 10)

    # The load ends, and the window is on a working remote page: the one it was on, or the
    # remote application again by way of the start page. Its timers run and it answers.
    wait_until(lambda: running_remote_page(probe),
               max(1.0, redirect.time + 10.0 - time.monotonic()),
               message="the window on a working remote page")
    if opened:
        assert opener.wait_for_calls(1) == [[opened]]
    else:
        assert opener.calls() == []


# ---- the page's process ends -------------------------------------------------------------------


def web_processes(pid: int) -> list[int]:
    """The web-content processes among the descendants of `pid`."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                comm = (entry / "comm").read_text().strip()
            except OSError:
                continue
            parents[int(entry.name)] = (int(fields[1]), comm)

    def descends(child: int) -> bool:
        seen = set()
        while child in parents and child not in seen:
            seen.add(child)
            child = parents[child][0]
            if child == pid:
                return True
        return False

    return [p for p, (_, comm) in parents.items()
            if comm.startswith("WebKitWebProces") and descends(p)]


def end_page_process(probe, sig: int) -> float:
    """Ends the window's web process with `sig`; returns when it was sent."""
    victims = wait_until(lambda: web_processes(probe.pid), 5.0, message="the web process")
    for victim in victims:
        os.kill(victim, sig)
    return time.monotonic()


def wait_back(probe, mark: int, ended: float, within: float) -> float:
    """Waits for the start page to load again and lead back to the remote application; returns
    when the start page's load was seen to start."""
    started = probe.wait_page_load(START_PAGE, kind="started", after=mark,
                                   timeout=max(1.0, ended + within - time.monotonic()))
    seen = time.monotonic()
    # By identity: the events of earlier returns are equal to this one.
    at = next(i for i, event in enumerate(probe.events) if event is started)
    probe.wait_page_load(REMOTE, after=at,
                         timeout=max(1.0, seen + 10.0 - time.monotonic()))
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page working again")
    return seen


# Killed (as the kernel's memory killer does) or crashed (an abort; the engine takes SIGSEGV for
# its own use, so a SIGSEGV sent from outside ends nothing).
@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGABRT], ids=["killed", "crashed"])
def test_the_window_comes_back_when_its_page_process_ends(launcher, standin, sig):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    assert running_remote_page(probe) or wait_until(lambda: running_remote_page(probe), 5.0)
    mark = probe.mark()
    ended = end_page_process(probe, sig)
    wait_back(probe, mark, ended, within=8.0)
    assert probe.alive()


def test_each_further_end_soon_after_the_last_waits_longer(launcher, standin):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page")
    # At once, then 1 s, then 2 s: only lower bounds, so that a busy machine fails nothing.
    for wait in (0.0, 1.0, 2.0):
        mark = probe.mark()
        ended = end_page_process(probe, signal.SIGKILL)
        seen = wait_back(probe, mark, ended, within=wait + 8.0)
        assert seen - ended >= wait, f"reloaded {seen - ended:.2f} s after the end, wanted {wait}"


# ---- failed loads ------------------------------------------------------------------------------

# How the remote application fails (the stand-in's mode), and what the stand-in sees of the
# window's failing load: its request, a TLS handshake that failed, or nothing (a closed port).
FAILED_LOADS = [
    ("connection refused", "down", None),
    ("connection reset", "reset", "request"),
    ("no HTTP response", "garbage", "request"),
    ("TLS handshake refused", "tls_refused", "handshake"),
    ("certificate not trusted", "untrusted", "handshake"),
]


def failure_seen(standin, seen, path: str, since: float) -> float:
    """When the stand-in saw the window's failing load (`since` when it can see nothing)."""
    if seen == "request":
        return standin.wait_for_request(lambda r: r.path == path, 10).time
    if seen == "handshake":
        return standin.wait_for_failed_handshake(10)[0]
    return since


def on_start_page_with_notice(probe) -> bool:
    state = notice(probe)
    return bool(state) and state["url"] == START_PAGE and notice_visible(state)


@pytest.mark.parametrize("mode, seen", [f[1:] for f in FAILED_LOADS],
                         ids=[f[0] for f in FAILED_LOADS])
def test_a_failed_load_leads_back_through_the_start_page(launcher, standin, mode, seen):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page")
    standin.mode = mode
    mark = probe.mark()
    probe.eval("location.href = '/facturas'; return true")
    failed = failure_seen(standin, seen, "/facturas", time.monotonic())

    # No error page: the start page, whose check fails as the load did and shows the notice.
    loaded = probe.seen_at(probe.wait_page_load(
        START_PAGE, after=mark, timeout=max(1.0, failed + 10.0 - time.monotonic())))
    wait_until(lambda: on_start_page_with_notice(probe),
               max(0.5, loaded + OFFLINE_TOLERANCE - time.monotonic()),
               message="the start page's offline notice")
    holds_for(lambda: on_start_page_with_notice(probe), 1.0, message="the notice stays")

    # The application answers again: the notice's retry leads back to it.
    standin.mode = "up"
    mark = probe.mark()
    click(*element_centre(probe, "#retry"))
    probe.wait_page_load(REMOTE, after=mark)
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page working again")


def remote_gets(standin) -> list:
    return [r for r in standin.requests if r.method == "GET" and r.path == "/?desktop=1"]


def test_a_load_that_fails_every_time_is_tried_again_ever_later(launcher, standin):
    # The start page's check answers, but the application's page never loads.
    standin.fail_on("GET", "/?desktop=1", "garbage")
    probe = launcher.start_probe()
    first = standin.wait_for_request(lambda r: r.method == "GET" and r.path == "/?desktop=1", 15)
    times = [first.time]
    # At once, then 1 s, then 2 s: only lower bounds, so that a busy machine fails nothing.
    for wait in (0.0, 1.0, 2.0):
        wait_until(lambda: len(remote_gets(standin)) > len(times),
                   max(1.0, times[-1] + wait + 8.0 - time.monotonic()),
                   message=f"a new try {wait} s after the last")
        times.append(remote_gets(standin)[len(times)].time)
        assert times[-1] - times[-2] >= wait, f"tried again {times[-1] - times[-2]:.2f} s " \
                                              f"after the last failure, wanted {wait}"
    # Meanwhile the window holds the start page, not the engine's error page.
    assert probe.eval("return location.href") == START_PAGE

    # The application's page loads again: the next try, 4 s later, reaches it.
    standin.fail_on("GET", "/?desktop=1", None)
    mark = probe.mark()
    probe.wait_page_load(REMOTE, after=mark,
                                  timeout=max(1.0, times[-1] + 4.0 + 8.0 - time.monotonic()))
    assert remote_gets(standin)[len(times)].time - times[-1] >= 4.0
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page working")
    assert len(remote_gets(standin)) == len(times) + 1


# Loads that end without a failure of the application: a navigation the page stops, and one that
# another navigation replaces. The window stays where it is.
def stop_it(probe):
    probe.eval("location.href = '/slow'; return true")
    time.sleep(0.3)
    probe.eval("window.stop(); return true")
    return REMOTE


def replace_it(probe):
    probe.eval("location.href = '/slow'; return true")
    time.sleep(0.3)
    probe.eval("location.href = '/?desktop=1&again'; return true")
    return REMOTE + "&again"


@pytest.mark.parametrize("end", [stop_it, replace_it], ids=["stopped", "replaced"])
def test_a_load_that_is_stopped_or_replaced_is_no_failure(launcher, standin, end):
    standin.hang_on("GET", "/slow")
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page")
    mark = probe.mark()
    where = end(probe)
    standin.wait_for_request(lambda r: r.path == "/slow", 10)
    wait_until(lambda: probe.eval("return location.href") == where, 5.0,
               message=f"the window on {where}")
    holds_for(lambda: probe.eval("return location.href") == where, 2.0,
              message=f"the window on {where}")
    assert not any(e.get("url", "").startswith(START_PAGE) for e in probe.events[mark:])


def broken_load(standin, n: int):
    """The stand-in's n-th request of /broken (from 1), once it came."""
    def nth():
        loads = [r for r in standin.requests if r.path == "/broken"]
        return loads[n - 1] if len(loads) >= n else None
    standin.wait_for_request(lambda r: nth() is not None, 10)
    return nth()


def test_a_page_that_loads_while_the_window_waits_to_try_again_stays(launcher, standin):
    standin.fail_on("GET", "/broken", "garbage")
    standin.route("/fine", '<!DOCTYPE html><title>fine</title><p id="standin">fine</p>')
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    # Failures soon after each other wait at once, 1 s, 2 s, then 4 s before the start page.
    for n, wait in enumerate((0.0, 1.0, 2.0), start=1):
        mark = probe.mark()
        probe.eval("location.href = '/broken'; return true")
        wait_back(probe, mark, broken_load(standin, n).time, within=wait + 8.0)
    mark = probe.mark()
    probe.eval("location.href = '/broken'; return true")
    failed = broken_load(standin, 4)
    # The failed load ends (the view stays on the last page), and the user goes on from there
    # while the window waits: that page is kept.
    probe.wait_page_load(REMOTE, after=mark,
                         timeout=max(1.0, failed.time + 3.0 - time.monotonic()))
    probe.eval("location.href = '/fine'; return true")
    probe.wait_page_load("https://www.ostrel.test/fine", after=mark,
                         timeout=max(1.0, failed.time + 3.5 - time.monotonic()))
    holds_for(lambda: probe.eval("return location.href") == "https://www.ostrel.test/fine",
              max(0.0, failed.time + 6.0 - time.monotonic()), message="the window on /fine")
    assert not any(e.get("url", "").startswith(START_PAGE) for e in probe.events[mark:])
