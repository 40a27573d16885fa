"""The main window: created hidden at the size the rule gives and centred, revealed after a
finished page of the product's host or at the latest after 10 s, hidden on close, brought back by
a second start (without a session bus, which a second start needs, closing ends the program
instead), ended by Ctrl+Q; navigation kept on the product's hosts."""

from __future__ import annotations

import time

import pytest

import xwindows
from harness import holds_for, viewable, wait_until
from window_helpers import (demands_attention, is_active, stacked_above,
                            start_openbox_with_margins, wait_past_the_startup_reveal,
                            window_in_front, work_area)

REMOTE = "https://www.ostrel.test/?desktop=1"
PAGE_REVEAL_DELAY = 1.5
# How long after what triggers it a reveal or a reopen may take to show on screen.
SHOWN_WITHIN = 1.0



def test_the_window_is_created_hidden_at_the_rule_size_and_shown_centred(launcher, standin):
    standin.mode = "hang"  # the start page keeps checking, so only the reveals can show it
    probe = launcher.start_probe()
    probe.wait_page_load("veneer://localhost/index.html")
    holds_for(lambda: viewable(probe) is None, 3.0, message="the window stays hidden")
    assert probe.eval("return document.visibilityState") == "hidden"

    window = wait_until(lambda: viewable(probe), 12, message="the startup reveal")
    # 1920 x 1080 without a window manager: the work area is the screen, and 1872 x 1032 less
    # the margin is bounded to 1440 x 900.
    wait_until(lambda: probe.eval("return [innerWidth, innerHeight]") == [1440, 900], 3,
               message="the inner size")
    g = window.geometry()
    assert (g.x + g.width / 2, g.y + g.height / 2) == (1920 / 2, 1080 / 2)
    assert probe.eval("return document.title") == "Ostrel"


def test_a_finished_page_of_the_product_reveals_the_window_a_moment_later(launcher, standin):
    probe = launcher.start_probe()
    start_page = probe.wait_page_load("veneer://localhost/index.html")
    assert viewable(probe) is None
    probe.wait_page_load(REMOTE, after=probe.events.index(start_page))
    loaded = time.monotonic()
    holds_for(lambda: viewable(probe) is None, 1.0, message="hidden during the first second")
    wait_until(lambda: viewable(probe), 3.0, message="revealed after the page load")
    assert time.monotonic() - loaded < 3.5


def test_at_the_latest_the_window_appears_ten_seconds_after_it_was_made(launcher, standin):
    # The check succeeds, then the remote page starts loading and never finishes: neither a page
    # load nor the offline notice shows the window, only the startup reveal.
    standin.hang_on("GET", "/?desktop=1")
    started = time.monotonic()
    probe = launcher.start_probe()
    # The window is made before the start page starts loading and after the program started.
    loading = probe.seen_at(probe.wait_page_load("veneer://localhost/index.html", kind="started"))
    standin.wait_for_request(lambda r: r.method == "GET" and r.path == "/?desktop=1", 10)
    holds_for(lambda: viewable(probe) is None, max(0.0, started + 9.5 - time.monotonic()),
              message="hidden until the startup reveal")
    wait_until(lambda: viewable(probe), max(0.5, loading + 10 + SHOWN_WITHIN - time.monotonic()),
               message="the startup reveal")
    assert time.monotonic() - started >= 9.5


def closed_after_the_startup_reveal(probe):
    """The window, revealed after the remote application's load, then hidden by a close request
    once the startup reveal has run: from then on only the hook under test can show it."""
    probe.wait_page_load(REMOTE)
    window = wait_until(lambda: viewable(probe), 5, message="revealed")
    wait_past_the_startup_reveal(probe)
    window.request_close()
    wait_until(lambda: viewable(probe) is None, 5, message="hidden after the close request")
    holds_for(probe.alive, 0.5)
    return window


# How the page loads again: (what the page runs, the address whose load finishes)
LOADS_AGAIN = {
    "navigation": ("location.href = 'https://www.ostrel.test/?again=1'",
                   "https://www.ostrel.test/?again=1"),
    "reload": ("location.reload()", REMOTE),
    "address with a lone %": ("location.href = 'https://www.ostrel.test/?q=100%'",
                              "https://www.ostrel.test/?q=100%"),
}


@pytest.mark.parametrize("how", list(LOADS_AGAIN))
def test_closing_hides_the_window_and_a_later_page_load_brings_it_back(launcher, standin,
                                                                       window_manager, how):
    probe = launcher.start_probe()
    closed_after_the_startup_reveal(probe)

    script, address = LOADS_AGAIN[how]
    mark = probe.mark()
    probe.eval(f"{script}; return true")
    loaded = probe.seen_at(probe.wait_page_load(lambda u: u == address, after=mark))
    holds_for(lambda: viewable(probe) is None, max(0.0, loaded + 0.75 - time.monotonic()),
              message="hidden for a moment after the page load")
    wait_until(lambda: viewable(probe),
               max(0.5, loaded + PAGE_REVEAL_DELAY + SHOWN_WITHIN - time.monotonic()),
               message="shown again after the page load")


def test_starting_the_program_again_shows_and_focuses_the_hidden_window(launcher, standin,
                                                                        window_manager):
    probe = launcher.start_probe()
    closed_after_the_startup_reveal(probe)

    mark = probe.mark()
    second = launcher.start_ostrel()
    assert second.wait(15) == 0
    reopen = probe.wait_event({"event": "reopen"}, after=mark)
    assert reopen["has_visible_windows"] is False
    reopened = probe.seen_at(reopen)
    shown = wait_until(lambda: viewable(probe),
                       max(0.5, reopened + SHOWN_WITHIN - time.monotonic()),
                       message="shown by the second start")
    wait_until(lambda: is_active(shown), max(0.5, reopened + SHOWN_WITHIN + 1 - time.monotonic()),
               message="focused by the second start")


# No session bus at this address: the program cannot register its name, so a second start would
# not reach it, and a hidden window would stay hidden for good.
NO_BUS = "unix:path=/nonexistent"


def test_without_a_session_bus_closing_the_window_ends_the_program(launcher, standin,
                                                                   window_manager):
    program = launcher.start_ostrel(env={"DBUS_SESSION_BUS_ADDRESS": NO_BUS})
    window = wait_until(lambda: viewable(program), 15, message="revealed")
    window.request_close()
    assert program.wait(5) == 0


def left_alone(window, other):
    """The launcher's window is neither active nor raised above the other program's window, and
    asks for no attention either (the window manager's answer to a refused activation)."""
    return is_active(other) and stacked_above(other, window) and not demands_attention(window)


def shown_behind_another_window(launcher, probe):
    """The launcher's window, revealed after the remote application's load, with another
    program's window made active in front of it."""
    probe.wait_page_load(REMOTE)
    window = wait_until(lambda: viewable(probe), 5, message="revealed")
    other = window_in_front(launcher)
    assert left_alone(window, other)
    return window, other


def test_a_reveal_leaves_a_window_that_is_already_visible_alone(launcher, standin,
                                                               window_manager):
    probe = launcher.start_probe()
    window, other = shown_behind_another_window(launcher, probe)

    mark = probe.mark()
    probe.eval("location.href = 'https://www.ostrel.test/?again=1'; return true")
    loaded = probe.seen_at(probe.wait_page_load("https://www.ostrel.test/?again=1", after=mark))
    holds_for(lambda: left_alone(window, other),
              max(0.0, loaded + PAGE_REVEAL_DELAY + 2.0 - time.monotonic()),
              message="the other program's window stays in front")


def test_starting_the_program_again_leaves_a_visible_window_alone(launcher, standin,
                                                                   window_manager):
    probe = launcher.start_probe()
    window, other = shown_behind_another_window(launcher, probe)

    mark = probe.mark()
    second = launcher.start_ostrel()
    assert second.wait(15) == 0
    reopen = probe.wait_event({"event": "reopen"}, after=mark)
    assert reopen["has_visible_windows"] is True
    holds_for(lambda: left_alone(window, other),
              max(0.0, probe.seen_at(reopen) + 2.0 - time.monotonic()),
              message="the other program's window stays in front")


# Margins that openbox reserves (left, top, right, bottom) on the 1920 x 1080 screen, and the
# window the rule gives in the work area that is left.
# (Openbox keeps each margin below half the screen.)
WORK_AREAS = [
    # 1320 x 880 less the 48-point margin
    ((600, 200, 0, 0), (1272, 832)),
    # 920 x 630: below the minimum, which holds
    ((900, 450, 100, 0), (900, 600)),
]


@pytest.mark.parametrize("margins, size", WORK_AREAS, ids=["smaller", "minimum"])
def test_the_window_is_sized_from_the_work_area_and_centred_in_it(launcher, standin, tmp_path,
                                                                  margins, size):
    left, top, right, bottom = margins
    start_openbox_with_margins(launcher, tmp_path, left=left, top=top, right=right,
                               bottom=bottom)
    x, y, width, height = work_area()
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    window = wait_until(lambda: viewable(probe), 5, message="revealed")
    assert probe.eval("return [innerWidth, innerHeight]") == list(size)
    # The toolkit's frame around the page is the same on every side: the centres match.
    cx, cy = window.geometry().centre
    assert abs(cx - (x + width / 2)) <= 1 and abs(cy - (y + height / 2)) <= 1, \
        (window.geometry(), (x, y, width, height))


def test_ctrl_q_ends_the_program_with_status_zero(launcher, standin, window_manager):
    program = launcher.start_ostrel()
    window = wait_until(lambda: viewable(program), 15, message="revealed")
    window.activate()
    xwindows.xdotool("key", "--clearmodifiers", "ctrl+q")
    assert program.wait(10) == 0


@pytest.mark.parametrize("how", ["main frame", "iframe"])
def test_another_sites_address_goes_to_the_system_opener_and_the_window_stays(
        launcher, standin, opener, how):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    outside = "https://example.org/path?q=1#part"
    if how == "main frame":
        probe.eval(f"location.href = '{outside}'; return true")
    else:
        probe.eval(f"const f = document.createElement('iframe'); f.src = '{outside}';"
                   "document.body.append(f); return true")
    assert opener.wait_for_calls(1)[0] == [outside]
    time.sleep(0.5)
    assert probe.eval("return location.href") == REMOTE


def test_a_tel_address_reaches_nobody(launcher, standin, opener):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    probe.eval("location.href = 'tel:+34600000000'; return true")
    time.sleep(1.5)
    assert opener.calls() == []
    assert probe.eval("return location.href") == REMOTE
