"""The main window: created hidden at the size the rule gives and centred, revealed after a
finished page of the product's host or at the latest after 10 s, hidden on close, brought back by
a second start, ended by Ctrl+Q; navigation kept on the product's hosts."""

from __future__ import annotations

import time

import pytest

import xwindows
from harness import holds_for, viewable, wait_until

REMOTE = "https://www.ostrel.test/?desktop=1"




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
    standin.wait_for_request(lambda r: r.method == "GET" and r.path == "/?desktop=1", 10)
    holds_for(lambda: viewable(probe) is None, max(0.0, 8.5 - (time.monotonic() - started)),
              message="hidden until the startup reveal")
    wait_until(lambda: viewable(probe), 4, message="the startup reveal")
    assert 9.0 <= time.monotonic() - started <= 12.5


def test_closing_hides_the_window_and_a_later_page_load_brings_it_back(launcher, standin,
                                                                       window_manager):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    window = wait_until(lambda: viewable(probe), 5, message="revealed")
    window.request_close()
    wait_until(lambda: viewable(probe) is None, 5, message="hidden after the close request")
    holds_for(probe.alive, 1.0)

    mark = probe.mark()
    probe.eval("location.href = 'https://www.ostrel.test/?again=1'; return true")
    probe.wait_page_load("https://www.ostrel.test/?again=1", after=mark)
    wait_until(lambda: viewable(probe), 4, message="shown again after the page load")


def test_starting_the_program_again_shows_and_focuses_the_hidden_window(launcher, standin,
                                                                        window_manager):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    window = wait_until(lambda: viewable(probe), 5, message="revealed")
    window.request_close()
    wait_until(lambda: viewable(probe) is None, 5, message="hidden after the close request")

    second = launcher.start_ostrel()
    assert second.wait(15) == 0
    shown = wait_until(lambda: viewable(probe), 5, message="shown by the second start")
    wait_until(lambda: (xwindows.active_window() or xwindows.Window(0)).id == shown.id, 5,
               message="focused by the second start")
    assert probe.wait_event({"event": "reopen"})["has_visible_windows"] is False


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
