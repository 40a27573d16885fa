"""What the start page's tests need beyond the shared harness: locales compiled for the test run
(so that the tests cover installed locales as well as missing ones), the notice's state as the page
holds it, page-to-screen coordinates, pointer gestures at a human pace and the set of windows on
screen."""

from __future__ import annotations

import re
import shutil
import subprocess
import time
from pathlib import Path
from typing import Optional

import xwindows
from harness import ProbeError, viewable, wait_until

REMOTE = "https://www.ostrel.test/?desktop=1"
START_PAGE = "veneer://localhost/index.html"

TEXTS = {
    "en": {
        "title": "You're offline",
        "body": "Ostrel needs an internet connection to open. Check your network and try again.",
        "retry": "Try again",
        "checking": "Checking\u2026",
    },
    "es": {
        "title": "Sin conexi\u00f3n",
        "body": "Ostrel necesita internet para abrirse. Comprueba la red y vuelve a intentarlo.",
        "retry": "Reintentar",
        "checking": "Comprobando\u2026",
    },
}

# ---- languages ---------------------------------------------------------------------------------

# The shell hands the web view the desktop's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as
# tags ("es_ES.UTF-8" gives "es-ES"), whether or not a locale of that name is installed; only
# "C" leaves the web view's default (it reports "C"). The test run compiles its own locales so that
# both cases are covered: the locale's name is what counts, the data behind it only has to load.
LOCALE_SOURCES = {
    "es_ES.UTF-8": "es_ES",
    "es": "es_ES",
    "es_419.UTF-8": "es_MX",  # glibc has no es_419 of its own
    "ES": "es_ES",
    "en_US.UTF-8": "en_US",
    "eu": "eu_ES",
    "est": "et_EE",
}

I18N_SOURCES = Path("/usr/share/i18n/locales")


def compile_locales(folder: Path) -> Path:
    """Compiles every locale of LOCALE_SOURCES under `folder` (for LOCPATH) and returns it."""
    folder.mkdir(parents=True, exist_ok=True)
    missing = [s for s in set(LOCALE_SOURCES.values()) if not (I18N_SOURCES / s).exists()]
    if shutil.which("localedef") is None or missing:
        raise AssertionError(
            "the language tests compile their own locales: they need localedef (package "
            f"libc-bin) and the locale sources in {I18N_SOURCES} (package locales); missing: "
            f"{missing or 'localedef'}")
    compiled = folder / "compiled"
    compiled.mkdir(exist_ok=True)
    jobs = {source: subprocess.Popen(
                ["localedef", "-i", source, "-f", "UTF-8", str(compiled / source)],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            for source in sorted(set(LOCALE_SOURCES.values()))}
    for source, job in jobs.items():
        output, _ = job.communicate(timeout=120)
        # localedef warns about harmless details of some sources with status 1; the locale is
        # usable when its LC_CTYPE was written.
        if not (compiled / source / "LC_CTYPE").exists():
            raise AssertionError(f"localedef {source} failed ({job.returncode}): {output[-2000:]}")
    for name, source in LOCALE_SOURCES.items():
        link = folder / name
        if not link.exists():
            link.symlink_to(compiled / source, target_is_directory=True)
    return folder


def locale_env(locpath: Path, name: str) -> dict:
    """Environment changes that give the program the installed locale `name` through LANG."""
    return {"LOCPATH": str(locpath), "LANG": name, "LC_ALL": None, "LANGUAGE": None}


# ---- the page ----------------------------------------------------------------------------------

NOTICE_STATE = """
    const panel = document.getElementById("offline");
    const retry = document.getElementById("retry");
    if (!panel || !retry) return null;
    const style = getComputedStyle(panel);
    return {
        url: location.href,
        lang: document.documentElement.lang,
        title: document.getElementById("title").textContent,
        body: document.getElementById("body").textContent,
        shown: panel.classList.contains("show"),
        hidden: panel.hasAttribute("hidden"),
        display: style.display,
        opacity: style.opacity,
        disabled: retry.disabled,
        caption: retry.textContent,
    };
"""


def notice(probe) -> Optional[dict]:
    """The offline notice as the page holds it (None once the page is not the start page)."""
    try:
        return probe.eval(NOTICE_STATE)
    except ProbeError:
        return None  # the page is being replaced


def notice_visible(state: Optional[dict]) -> bool:
    return bool(state) and state["shown"] and not state["hidden"] and state["opacity"] == "1"


def wait_for_notice(probe, timeout: float) -> dict:
    return wait_until(lambda: (lambda s: s if notice_visible(s) else None)(notice(probe)),
                      timeout, message="the offline notice, fully faded in")


# With the stand-in's ports closed the check fails at once, and the page then shows its window
# with the notice fading in over 260 ms. Timed from the start page's finished load, so that a slow
# start of the program fails no test, and well inside the 10 s after which the startup reveal
# would show the window instead.
OFFLINE_TOLERANCE = 3.0


def wait_for_offline_window(probe):
    """The window that the start page shows after a check that fails at once; returns it with the
    moment the start page's load was seen to finish."""
    loaded = probe.seen_at(probe.wait_page_load(START_PAGE))
    window = wait_until(lambda: viewable(probe),
                        max(0.5, loaded + OFFLINE_TOLERANCE - time.monotonic()),
                        message="the window, shown by the start page")
    return window, loaded


# Logs what the retry button goes through, with the page's own clock: its clicks and changes in
# `retryLog`, and when each reachability check settled in `checksSettled`.
WATCH_RETRY = """
    const button = document.getElementById("retry");
    window.retryLog = [];
    const note = (what) => retryLog.push(
        {what, t: performance.now(), disabled: button.disabled, caption: button.textContent});
    button.addEventListener("click", () => note("click"));
    new MutationObserver(() => note("change")).observe(
        button, {attributes: true, childList: true, characterData: true, subtree: true});
    window.checksSettled = [];
    const pageFetch = window.fetch;
    window.fetch = (...args) => {
        const settled = () => checksSettled.push(performance.now());
        const answer = pageFetch(...args);
        answer.then(settled, settled);
        return answer;
    };
    return true;
"""


def retry_log_when_enabled_again(probe) -> Optional[list]:
    """The retry log once its last entry shows the button enabled again, else None."""
    entries = probe.eval("return retryLog")
    return entries if entries and not entries[-1]["disabled"] else None


def to_screen(probe, x: float, y: float) -> tuple[int, int]:
    """The screen position of the page's point (x, y) (CSS pixels; the tests run at scale 1)."""
    sx, sy = probe.eval("return [screenX, screenY]")
    return round(sx + x), round(sy + y)


def element_centre(probe, selector: str) -> tuple[int, int]:
    rect = probe.eval(f"const r = document.querySelector({selector!r}).getBoundingClientRect();"
                      "return [r.left + r.width / 2, r.top + r.height / 2]")
    return to_screen(probe, *rect)


def hex_rgb(colour: str) -> tuple[int, int, int]:
    colour = colour.strip().lstrip("#")
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))  # type: ignore[return-value]


def css_rgb(value: str) -> tuple[int, int, int]:
    numbers = re.findall(r"\d+", value)
    return tuple(int(n) for n in numbers[:3])  # type: ignore[return-value]


# ---- the pointer -------------------------------------------------------------------------------

# A person's button stays down for a moment. The press on a drag region asks the window manager
# to start a move, which only takes while the button is still down.
PRESS = 0.08
BETWEEN = 0.1


def point(x: int, y: int):
    xwindows.xdotool("mousemove", str(x), str(y))
    time.sleep(0.15)


def click(x: int, y: int, button: int = 1):
    point(x, y)
    xwindows.xdotool("mousedown", str(button))
    time.sleep(PRESS)
    xwindows.xdotool("mouseup", str(button))


# GTK's double-click time is 400 ms, and it counts presses at the same spot of the window: a press
# sooner than that after an earlier double click would be a triple click.
NEW_GESTURE = 0.5


def double_click(x: int, y: int):
    time.sleep(NEW_GESTURE)
    point(x, y)
    for _ in range(2):
        xwindows.xdotool("mousedown", "1")
        time.sleep(PRESS)
        xwindows.xdotool("mouseup", "1")
        time.sleep(BETWEEN)


def drag(x: int, y: int, dx: int, dy: int, steps: int = 12):
    point(x, y)
    xwindows.xdotool("mousedown", "1")
    time.sleep(0.3)
    for i in range(1, steps + 1):
        xwindows.xdotool("mousemove", str(x + dx * i // steps), str(y + dy * i // steps))
        time.sleep(0.03)
    time.sleep(0.2)
    xwindows.xdotool("mouseup", "1")


# ---- the screen --------------------------------------------------------------------------------




def screen_windows() -> dict[int, Optional[str]]:
    """The root window's viewable children (window manager frames, popups) and their
    _NET_WM_WINDOW_TYPE."""
    out = xwindows.run("xwininfo", "-root", "-children").stdout
    found = {}
    for ident in re.findall(r"^\s+(0x[0-9a-fA-F]+)", out, re.M):
        window = xwindows.Window(int(ident, 16))
        try:
            if window.is_viewable():
                found[window.id] = window.prop("_NET_WM_WINDOW_TYPE")
        except (RuntimeError, KeyError):
            continue  # gone meanwhile
    return found
