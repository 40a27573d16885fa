"""What the window's life-cycle tests need beyond the shared harness: a window manager that
reserves part of the screen, another program's window to put in front, and the moments after
which the startup reveal can no longer stand in for the hook a test proves."""

from __future__ import annotations

import time
from pathlib import Path

import xwindows
from harness import wait_until

START_PAGE = "veneer://localhost/index.html"

# The startup reveal runs 10 s after the window was made, and the window is made before the start
# page starts loading: past this much after that event, it has run.
STARTUP_REVEAL_DELAY = 10.0
STARTUP_REVEAL_MARGIN = 0.5

OPENBOX_MARGINS = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>{top}</top><bottom>{bottom}</bottom><left>{left}</left><right>{right}</right></margins>
</openbox_config>
"""


def work_area() -> tuple[int, int, int, int]:
    """The first desktop's _NET_WORKAREA: x, y, width, height."""
    values = xwindows.root_window().prop("_NET_WORKAREA")
    if not values:
        return (0, 0, 0, 0)
    x, y, width, height = (int(v) for v in values.split(",")[:4])
    return x, y, width, height


def start_openbox_with_margins(launcher, folder: Path, *, left: int, top: int, right: int,
                               bottom: int):
    """Openbox with a reserved margin on each side, which it reports as a smaller work area;
    returns the program once the work area is in place."""
    config = folder / "openbox-margins.xml"
    config.write_text(OPENBOX_MARGINS.format(left=left, top=top, right=right, bottom=bottom))
    program = launcher.start(["openbox", "--sm-disable", "--config-file", str(config)],
                             name="openbox-margins")
    xwindows.wait_for_window_manager(timeout=15)
    screen_width, screen_height = xwindows.screen_size()
    expected = (left, top, screen_width - left - right, screen_height - top - bottom)
    wait_until(lambda: work_area() == expected, 10, message=f"the work area {expected}")
    return program


def window_in_front(launcher):
    """Another program's window, shown and made the active one."""
    other = launcher.start(["xmessage", "-geometry", "320x80+40+40", "another program"],
                           name="xmessage")
    # xmessage names no pid on its window: find it by its class.
    window = wait_until(
        lambda: next((w for w in xwindows.search(classname="^xmessage$") if w.is_viewable()),
                     None), 10, message="the other program's window")
    window.activate()
    wait_until(lambda: is_active(window), 5, message="the other program's window active")
    return window


def is_active(window) -> bool:
    return (xwindows.active_window() or xwindows.Window(0)).id == window.id


def stacked_above(upper, lower) -> bool:
    """Whether the window manager stacks `upper` above `lower` (_NET_CLIENT_LIST_STACKING runs
    from the bottom to the top)."""
    value = xwindows.root_window().prop("_NET_CLIENT_LIST_STACKING") or ""
    order = [int(v.strip(), 16) for v in value.replace("window id #", "").split(",") if v.strip()]
    return upper.id in order and lower.id in order and order.index(upper.id) > order.index(lower.id)


def demands_attention(window) -> bool:
    return "_NET_WM_STATE_DEMANDS_ATTENTION" in window.net_wm_state()


def wait_past_the_startup_reveal(probe):
    """Returns once the startup reveal has run, so that only the hook under test can show the
    window from then on."""
    started = probe.seen_at(probe.wait_page_load(START_PAGE, kind="started"))
    time.sleep(max(0.0, started + STARTUP_REVEAL_DELAY + STARTUP_REVEAL_MARGIN - time.monotonic()))
