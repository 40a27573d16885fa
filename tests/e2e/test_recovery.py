"""The window comes back by itself: after its page's process ends (killed, crashed, out of memory),
after a navigation or redirect that the policy refuses, and after a load of the remote application
that fails (through the start page, trying again ever later when it fails again). A navigation
that fails before its page commits leaves the page it started from as it was."""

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

# How the remote application fails (the stand-in's mode).
FAILED_LOADS = [
    ("connection refused", "down"),
    ("connection reset", "reset"),
    ("no HTTP response", "garbage"),
    ("TLS handshake refused", "tls_refused"),
    ("certificate not trusted", "untrusted"),
]


def on_start_page_with_notice(probe) -> bool:
    state = notice(probe)
    return bool(state) and state["url"] == START_PAGE and notice_visible(state)


# The window's first load of the application fails: the start page's check was answered, and the
# application goes away in one of the ways above while the load waits for its answer.
@pytest.mark.parametrize("mode", [f[1] for f in FAILED_LOADS], ids=[f[0] for f in FAILED_LOADS])
def test_a_failed_first_load_leads_back_through_the_start_page(launcher, standin, mode):
    standin.hang_on("GET", "/?desktop=1")
    probe = launcher.start_probe()
    standin.wait_for_request(lambda r: r.method == "GET" and r.path == "/?desktop=1", 15)
    mark = probe.mark()
    standin.mode = mode  # ends the held load unanswered
    standin.hang_on("GET", "/?desktop=1", hold=False)
    failed = time.monotonic()

    # No error page: the start page, whose check fails as the application does and shows the
    # notice.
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


# A page that fails after it committed: the start of it is on show, the rest never comes.
BROKEN_PAGE = "<!DOCTYPE html><title>broken</title><p>" + "Factura " * 8192 + "</p>"


def test_a_page_that_loads_while_the_window_waits_to_try_again_stays(launcher, standin):
    standin.route("/broken", BROKEN_PAGE, cut_after=len(BROKEN_PAGE) // 2)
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
    # The failed load ends (the view stays on what came of the page), and the user goes on from
    # there while the window waits: that page is kept.
    probe.wait_page_load("https://www.ostrel.test/broken", after=mark,
                         timeout=max(1.0, failed.time + 3.0 - time.monotonic()))
    probe.eval("location.href = '/fine'; return true")
    probe.wait_page_load("https://www.ostrel.test/fine", after=mark,
                         timeout=max(1.0, failed.time + 3.5 - time.monotonic()))
    holds_for(lambda: probe.eval("return location.href") == "https://www.ostrel.test/fine",
              max(0.0, failed.time + 6.0 - time.monotonic()), message="the window on /fine")
    assert not any(e.get("url", "").startswith(START_PAGE) for e in probe.events[mark:])


# ---- a failed navigation from a page of the application ----------------------------------------

# The page's state, which only this document holds: a variable and what the user typed.
SET_STATE = """
    const input = document.createElement('input');
    input.id = 'draft';
    document.body.append(input);
    input.value = 'Factura 7, sin guardar';
    window.unsaved = 'gasto-42';
    return true;
"""
READ_STATE = """
    const input = document.getElementById('draft');
    return [location.href, window.unsaved ?? null, input ? input.value : null];
"""
KEPT_STATE = [REMOTE, "gasto-42", "Factura 7, sin guardar"]

# How the page goes to `path` (with `method`, which only a form can choose).
NAVIGATIONS = {
    "link": """
        const a = document.createElement('a');
        a.href = PATH;
        document.body.append(a);
        a.click();
        return true;
    """,
    "form": """
        const form = document.createElement('form');
        form.method = 'post';
        form.action = PATH;
        document.body.append(form);
        form.submit();
        return true;
    """,
    "location": "location.href = PATH; return true",
}
METHODS = {"link": "GET", "form": "POST", "location": "GET"}
FINE = '<!DOCTYPE html><title>facturas</title><p id="facturas">facturas</p>'


def navigate(probe, how: str, path: str):
    probe.eval(f"const PATH = {path!r};" + NAVIGATIONS[how])


# Each way the navigation fails: how the stand-in is set for it (given the request's method), and
# what the stand-in sees of the failure: the requests of a path, or TLS handshakes that failed, or
# nothing (a closed port: then the failed load's end is the moment).
KEEP_KINDS = [
    ("reset", lambda s, m: s.fail_on(m, "/facturas", "reset"), "/facturas", "link"),
    ("garbage", lambda s, m: s.fail_on(m, "/facturas", "garbage"), "/facturas", "form"),
    ("cut short", lambda s, m: s.route("/facturas", FINE, cut_after=0), "/facturas", "location"),
    ("redirect loop",
     lambda s, m: s.route("/facturas", "", status=302, headers={"Location": "/facturas"}),
     "/facturas", "link"),
    ("redirect to a failing page",
     lambda s, m: (s.route("/facturas", "", status=302, headers={"Location": "/caida"}),
                   s.fail_on("GET", "/caida", "garbage")),
     "/caida", "form"),
    ("TLS handshake refused", lambda s, m: setattr(s, "mode", "tls_refused"), "handshake",
     "location"),
    ("certificate not trusted", lambda s, m: setattr(s, "mode", "untrusted"), "handshake",
     "link"),
    ("reset on connect", lambda s, m: setattr(s, "mode", "reset_on_connect"), "handshake",
     "form"),
    ("connection refused", lambda s, m: setattr(s, "mode", "down"), None, "location"),
]


def failure_time(standin, probe, seen, mark: int) -> float:
    """When the navigation's failure was complete: the last request of the failing path or the
    last failed handshake the stand-in saw (a redirect loop asks again and again), else the end of
    the failed load."""
    ended = probe.seen_at(probe.wait_page_load(after=mark, timeout=15))
    if seen == "handshake":
        standin.wait_for_failed_handshake(5)
        return max(t for t, _ in standin.failed_handshakes)
    if seen is not None:
        standin.wait_for_request(lambda r: r.url_path == seen, 5)
        return max(r.time for r in standin.requests if r.url_path == seen)
    return ended


@pytest.mark.parametrize("arrange, seen, how", [k[1:] for k in KEEP_KINDS],
                         ids=[f"{k[0]}, {k[3]}" for k in KEEP_KINDS])
def test_a_navigation_that_fails_before_its_page_commits_keeps_the_page(
        launcher, standin, opener, arrange, seen, how):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    wait_until(lambda: running_remote_page(probe), 5.0, message="the remote page")
    probe.eval(SET_STATE)
    arrange(standin, METHODS[how])
    mark = probe.mark()
    navigate(probe, how, "/facturas")
    failed = failure_time(standin, probe, seen, mark)

    # The page stays as it was, with no error page and no start page, and it still answers.
    holds_for(lambda: probe.eval(READ_STATE, timeout=2) == KEPT_STATE,
              max(0.0, failed + 6.0 - time.monotonic()), message="the page as the user left it")
    assert probe.eval(READ_STATE) == KEPT_STATE
    assert probe.invoke("plugin:window|is_visible") is True
    assert not any(e.get("url", "").startswith(START_PAGE) for e in probe.events[mark:])
    assert opener.calls() == []

    # The user tries again once the application answers, and gets there.
    standin.mode = "up"
    standin.fail_on(METHODS[how], "/facturas", None)
    standin.route("/facturas", FINE)
    mark = probe.mark()
    navigate(probe, how, "/facturas")
    probe.wait_page_load("https://www.ostrel.test/facturas", after=mark)
    assert probe.eval("return document.getElementById('facturas') !== null") is True
