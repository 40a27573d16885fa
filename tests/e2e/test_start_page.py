"""The start page in the real window: its reachability check against the stand-in, the offline
notice and its retry button, its language, its policy, the context menu it cancels, the drag strip,
and how the notice looks in the light and the dark theme."""

from __future__ import annotations

import base64
import hashlib
import json
import time

import pytest

import xwindows
from harness import holds_for, viewable, wait_until
from start_page_helpers import (OFFLINE_TOLERANCE, REMOTE, START_PAGE, TEXTS, WATCH_RETRY, click,
                                compile_locales, css_rgb, double_click, drag, element_centre,
                                hex_rgb, locale_env, notice, notice_visible, point,
                                retry_log_when_enabled_again, screen_windows, to_screen,
                                wait_for_notice, wait_for_offline_window)


@pytest.fixture(scope="session")
def locpath(tmp_path_factory):
    """A folder of compiled locales for LOCPATH (the system has only C.UTF-8)."""
    return compile_locales(tmp_path_factory.mktemp("locales"))


LANGUAGE_LOCALE = {"en": "en_US.UTF-8", "es": "es_ES.UTF-8"}


def is_check(request) -> bool:
    return request.method == "HEAD" and request.path == "/?desktop=1"


def checks(standin) -> list:
    return [r for r in standin.requests if is_check(r)]


# ---- the reachability check --------------------------------------------------------------------


@pytest.mark.parametrize("mode, served", [
    ("up", "Ostrel stand-in"),
    ("status500", "stand-in: server error"),
])
def test_any_answer_replaces_the_start_page_with_the_remote_application(launcher, standin,
                                                                        mode, served):
    standin.mode = mode
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)

    first, second = standin.requests[:2]
    assert (first.method, first.path, first.host) == ("HEAD", "/?desktop=1", "www.ostrel.test")
    # cache "no-store" asks every cache on the way to pass; mode "no-cors" sends no Origin.
    assert first.headers.get("cache-control") == "no-cache"
    assert first.headers.get("pragma") == "no-cache"
    assert first.headers.get("sec-fetch-mode") == "no-cors"
    assert "origin" not in first.headers
    assert (second.method, second.path) == ("GET", "/?desktop=1")
    assert second.headers.get("sec-fetch-mode") == "navigate"

    assert probe.eval("return [location.href, document.body.innerText.trim()]") == [REMOTE, served]
    # location.replace: the start page left no entry to go back to.
    assert probe.eval("return history.length") == 1
    mark = probe.mark()
    probe.eval("history.back(); return true")
    time.sleep(1.0)
    assert [e for e in probe.events[mark:] if e.get("event") == "page-load"] == []
    assert probe.eval("return location.href") == REMOTE


@pytest.mark.parametrize("language", ["en", "es"])
def test_without_a_network_the_page_shows_the_notice_and_brings_its_window_forward(
        launcher, standin, window_manager, locpath, language):
    standin.mode = "down"
    probe = launcher.start_probe(env=locale_env(locpath, LANGUAGE_LOCALE[language]))
    # The startup reveal would come only 10 s after the window was made: this soon after the
    # page's load, only the page itself shows it.
    window, loaded = wait_for_offline_window(probe)
    state = wait_for_notice(probe, max(0.5, loaded + OFFLINE_TOLERANCE + 0.5 - time.monotonic()))
    texts = TEXTS[language]
    assert state == {
        "url": START_PAGE, "lang": language, "title": texts["title"], "body": texts["body"],
        "shown": True, "hidden": False, "display": "flex", "opacity": "1",
        "disabled": False, "caption": texts["retry"],
    }
    wait_until(lambda: (xwindows.active_window() or xwindows.Window(0)).id == window.id, 3.0,
               message="the window is the active one")


def test_a_check_that_gets_no_answer_gives_up_after_eight_seconds(launcher, standin):
    standin.mode = "hang"
    probe = launcher.start_probe()
    head = standin.wait_for_request(is_check, 10)

    def waiting():
        # Laid out (its class's flex display wins over the hidden attribute) but transparent,
        # so that the notice can fade in rather than pop up.
        state = notice(probe)
        return (state and not state["shown"] and state["hidden"] and state["display"] == "flex"
                and state["opacity"] == "0")

    holds_for(waiting, max(0.0, head.time + 7.0 - time.monotonic()),
              message="still checking, notice transparent")
    wait_until(lambda: notice_visible(notice(probe)), max(0.5, head.time + 10.0 - time.monotonic()),
               message="the notice after the time limit")
    assert len(checks(standin)) == 1


@pytest.mark.parametrize("language", ["en", "es"])
def test_the_retry_button(launcher, standin, locpath, language):
    texts = TEXTS[language]
    standin.mode = "down"
    probe = launcher.start_probe(env=locale_env(locpath, LANGUAGE_LOCALE[language]))
    wait_for_offline_window(probe)
    wait_for_notice(probe, 3.0)
    # What the button goes through, with the page's own clock.
    probe.eval(WATCH_RETRY)
    button = element_centre(probe, "#retry")

    def log():
        return probe.eval("return retryLog.splice(0)")

    def enabled_again():
        return retry_log_when_enabled_again(probe)

    def button_is(disabled: bool, caption: str):
        state = notice(probe)
        return state and state["disabled"] is disabled and state["caption"] == caption

    # A check that fails at once: the notice comes back no sooner than half a second later.
    click(*button)
    entries = wait_until(enabled_again, 3.0, message="the button enabled again")
    log()
    clicked = next(e for e in entries if e["what"] == "click")
    back = entries[-1]
    assert (clicked["disabled"], clicked["caption"]) == (True, texts["checking"])
    assert back["caption"] == texts["retry"]
    assert back["t"] - entries[0]["t"] >= 450, entries
    assert notice_visible(notice(probe))

    # A check that hangs: the button stays disabled, and pressing it again starts nothing.
    standin.clear()
    standin.mode = "hang"
    click(*button)
    standin.wait_for_request(is_check, 5)
    holds_for(lambda: button_is(True, texts["checking"]), 0.5, message="disabled while checking")
    click(*button)
    holds_for(lambda: button_is(True, texts["checking"]), 1.0, message="disabled while checking")
    assert len(checks(standin)) == 1
    standin.mode = "down"  # the held request fails
    wait_until(lambda: button_is(False, texts["retry"]), 5.0,
               message="the notice back after the failed check")
    assert [e["what"] for e in log()].count("click") == 1

    # A check that succeeds: the window goes to the remote application.
    standin.clear()
    standin.mode = "up"
    mark = probe.mark()
    click(*button)
    probe.wait_page_load(REMOTE, after=mark)
    assert [(r.method, r.path) for r in standin.requests][:2] == \
        [("HEAD", "/?desktop=1"), ("GET", "/?desktop=1")]


def test_a_retry_that_fails_late_brings_the_notice_back_at_once(launcher, standin):
    standin.mode = "down"
    probe = launcher.start_probe()
    wait_for_offline_window(probe)
    wait_for_notice(probe, 3.0)
    probe.eval(WATCH_RETRY)
    # The stand-in reads the check and closes its connection 1.5 s later: a failure well past the
    # half second that the notice waits for at least.
    standin.drop_delay = 1.5
    standin.mode = "drop"
    click(*element_centre(probe, "#retry"))
    entries = wait_until(lambda: retry_log_when_enabled_again(probe), 10.0,
                         message="the button enabled again")
    [settled] = probe.eval("return checksSettled")
    clicked = next(e for e in entries if e["what"] == "click")
    assert settled - clicked["t"] >= 1000, (settled, entries)
    # At once: the notice waits only for what is left of the half second, here nothing.
    assert entries[-1]["t"] - settled < 250, (settled, entries)
    assert notice_visible(notice(probe))
    assert [r.mode for r in checks(standin)] == ["drop"]


# ---- language ----------------------------------------------------------------------------------


# The desktop's variables (on top of LANG=C.UTF-8), whether a locale of that name is installed,
# what navigator.language reports and the language of the notice. The web view speaks what the
# desktop asks for (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, the first one set), installed or not.
@pytest.mark.parametrize("variables, installed, tag, language", [
    ({"LANG": "es_ES.UTF-8"}, True, "es-ES", "es"),
    ({"LANG": "es"}, True, "es", "es"),
    ({"LANG": "es_419.UTF-8"}, True, "es-419", "es"),
    ({"LC_ALL": "ES"}, True, "ES", "es"),
    ({"LANG": "en_US.UTF-8"}, True, "en-US", "en"),
    ({"LANG": "eu"}, True, "eu", "en"),
    ({"LC_ALL": "est"}, True, "est", "en"),
    ({"LANG": "es_ES.UTF-8", "LANGUAGE": "es_ES:es"}, False, "es-ES", "es"),
    ({"LANG": "es_ES.UTF-8", "LANGUAGE": "es_ES:es"}, True, "es-ES", "es"),
    ({"LANG": "es_ES.UTF-8"}, False, "es-ES", "es"),
    ({"LC_MESSAGES": "es_ES@euro"}, False, "es-ES", "es"),
    ({"LANG": "en_US.UTF-8"}, False, "en-US", "en"),
    ({"LANG": "es_ES.UTF-8", "LANGUAGE": "en_GB:en"}, True, "en-GB", "en"),
    ({"LANG": "en_US.UTF-8", "LANGUAGE": "es"}, True, "es", "es"),
    # Only "C": the web view's own default, which names the C library's locale.
    ({"LANG": "es_ES.UTF-8", "LC_ALL": "C.UTF-8"}, False, "C", "en"),
], ids=lambda v: ",".join(f"{k}={x}" for k, x in v.items()) if isinstance(v, dict) else None)
def test_the_notice_speaks_the_language_the_desktop_asks_for(launcher, standin, locpath,
                                                             variables, installed, tag, language):
    standin.mode = "down"
    env = {"LOCPATH": str(locpath) if installed else None, "LANG": "C.UTF-8", "LC_ALL": None,
           "LC_MESSAGES": None, "LANGUAGE": None, **variables}
    probe = launcher.start_probe(env=env)
    state = wait_for_notice(probe, 8.0)
    assert probe.eval("return navigator.language") == tag
    texts = TEXTS[language]
    assert (state["lang"], state["title"], state["body"], state["caption"]) == \
        (language, texts["title"], texts["body"], texts["retry"])


# The page's own inline script run once more, as a fresh script element with the same text (which
# the policy's hash admits), after navigator.language has been made to answer `tag`.
RERUN_WITH_LANGUAGE = """
    const tag = %s;
    Object.defineProperty(Navigator.prototype, "language", {configurable: true, get: () => tag});
    const page = [...document.scripts].find((s) => !s.src);
    document.documentElement.lang = "";
    for (const id of ["title", "body", "retry"]) document.getElementById(id).textContent = "";
    const copy = document.createElement("script");
    copy.textContent = page.textContent;
    document.body.append(copy);
    return [typeof navigator.language, String(navigator.language)];
"""


# Tags that no locale gives: the web view turns "_" into "-", and always reports some language.
# Each starts in the other language, so the page's answer has to change.
@pytest.mark.parametrize("tag, language", [
    ("es_ES", "en"),
    (None, "en"),
    ("", "en"),
    ("es", "es"),
])
def test_the_page_chooses_its_language_from_any_tag(launcher, standin, locpath, tag, language):
    standin.mode = "hang"  # the page stays as it is while its checks wait
    start = LANGUAGE_LOCALE["es" if language == "en" else "en"]
    probe = launcher.start_probe(env=locale_env(locpath, start))
    probe.wait_page_load(START_PAGE)
    assert probe.eval("return document.documentElement.lang") != language
    literal = "undefined" if tag is None else json.dumps(tag)
    seen = probe.eval(RERUN_WITH_LANGUAGE % literal)
    assert seen == (["undefined", "undefined"] if tag is None else ["string", tag])
    state = notice(probe)
    texts = TEXTS[language]
    assert (state["lang"], state["title"], state["body"], state["caption"]) == \
        (language, texts["title"], texts["body"], texts["retry"])


# ---- the page's policy, menu and drag strip ----------------------------------------------------


def test_the_page_runs_under_its_policy_with_its_hash_and_nonce(launcher, standin):
    standin.mode = "hang"
    probe = launcher.start_probe()
    probe.wait_page_load(START_PAGE)
    # The policy as served comes back with the report of a style that carries no nonce. (The
    # page cannot fetch itself to read the header: connect-src admits only the remote host.)
    seen = probe.eval("""
        const violation = new Promise((resolve) => document.addEventListener(
            "securitypolicyviolation", (e) => resolve(e.originalPolicy), {once: true}));
        const rogue = document.createElement("style");
        rogue.textContent = "body { color: rgb(200, 0, 0) }";
        document.head.append(rogue);
        const policy = await Promise.race(
            [violation, new Promise((resolve) => setTimeout(() => resolve(null), 3000))]);
        const root = getComputedStyle(document.documentElement);
        return {
            policy,
            nonce: document.querySelector("style").nonce,
            script: [...document.scripts].find((s) => !s.src).textContent,
            bg: root.getPropertyValue("--bg").trim(),
            text: root.getPropertyValue("--text").trim(),
            background: getComputedStyle(document.body).backgroundColor,
            colour: getComputedStyle(document.body).color,
            title: document.getElementById("title").textContent,
        };
    """)
    assert seen["policy"], "no report of the refused style"
    directives = {d.split()[0]: d.split()[1:] for d in seen["policy"].split(";") if d.strip()}
    digest = base64.b64encode(hashlib.sha256(seen["script"].encode()).digest()).decode()
    assert f"'sha256-{digest}'" in directives["script-src"]
    assert seen["nonce"] and seen["nonce"] != "__VENEER_STYLE_NONCE__"
    assert f"'nonce-{seen['nonce']}'" in directives["style-src"]
    # The page's style applied, the unmarked one did not, and the page's script ran.
    assert seen["bg"] and css_rgb(seen["background"]) == hex_rgb(seen["bg"])
    assert css_rgb(seen["colour"]) == hex_rgb(seen["text"])
    assert seen["title"] == TEXTS["en"]["title"]


def test_a_right_click_opens_no_menu_on_the_start_page(launcher, standin):
    standin.mode = "down"
    probe = launcher.start_probe()
    wait_for_offline_window(probe)
    wait_for_notice(probe, 3.0)
    probe.eval("window.menus = []; addEventListener('contextmenu', "
               "(e) => menus.push(e.defaultPrevented)); return true")
    where = to_screen(probe, 120, probe.eval("return innerHeight / 2"))

    before = screen_windows()
    click(*where, button=3)
    holds_for(lambda: screen_windows().keys() <= before.keys(), 1.0, message="no new window")
    assert probe.eval("return menus") == [True]
    assert probe.eval("const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});"
                      "document.body.dispatchEvent(e); return e.defaultPrevented") is True

    # The same click on a page that does not cancel it opens the web view's menu.
    standin.mode = "up"
    mark = probe.mark()
    probe.eval("document.getElementById('retry').click(); return true")
    probe.wait_page_load(REMOTE, after=mark)
    before = screen_windows()
    click(*where, button=3)
    wait_until(lambda: "_NET_WM_WINDOW_TYPE_POPUP_MENU" in
               [kind for ident, kind in screen_windows().items() if ident not in before], 3.0,
               message="the web view's menu")
    xwindows.xdotool("key", "Escape")


def test_the_drag_strip_moves_the_window_and_a_double_click_maximises_it(
        launcher, standin, window_manager):
    standin.mode = "down"
    probe = launcher.start_probe()
    window, _ = wait_for_offline_window(probe)
    wait_for_notice(probe, 3.0)
    # A point of the strip, well left of the window buttons at the top right.
    strip = (200, 12)
    assert probe.eval(f"return document.elementFromPoint({strip[0]}, {strip[1]}).className") \
        == "drag"

    start = window.geometry()
    drag(*to_screen(probe, *strip), 160, 120)
    moved = wait_until(lambda: (lambda g: g if g != start else None)(window.geometry()), 3.0,
                       message="the window moved")
    assert abs(moved.x - start.x - 160) <= 40 and abs(moved.y - start.y - 120) <= 40, \
        (start, moved)
    assert (moved.width, moved.height) == (start.width, start.height)

    maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
    double_click(*to_screen(probe, *strip))
    wait_until(lambda: maximised <= window.net_wm_state(), 3.0, message="maximised")
    wait_until(lambda: (window.geometry().width, window.geometry().height)
               == xwindows.screen_size(), 3.0, message="filling the work area")

    double_click(*to_screen(probe, *strip))
    wait_until(lambda: not maximised & window.net_wm_state(), 3.0, message="restored")
    wait_until(lambda: window.geometry() == moved, 3.0, message="back where it was")


# ---- the notice in each theme --------------------------------------------------------------------

THEMES = {
    # --bg and --brand of the page's two colour schemes
    "dark": ("#0c0c0d", "#3ECF8E"),
    "light": ("#e9e9ec", "#1F9D67"),
}


@pytest.mark.parametrize("language, theme, how", [
    ("en", "light", None),
    ("es", "light", None),
    ("en", "dark", "settings.ini"),
    ("es", "dark", "GTK_THEME"),
])
def test_the_notice_in_each_theme(launcher, standin, locpath, artifacts_dir,
                                  language, theme, how):
    env = locale_env(locpath, LANGUAGE_LOCALE[language])
    if how == "GTK_THEME":
        env["GTK_THEME"] = "Adwaita:dark"
    elif how == "settings.ini":
        # What a user's dark preference writes for GTK 3 applications.
        folder = launcher.dirs["XDG_CONFIG_HOME"] / "gtk-3.0"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    standin.mode = "down"
    probe = launcher.start_probe(env=env)
    window, _ = wait_for_offline_window(probe)
    state = wait_for_notice(probe, 3.0)
    assert state["title"] == TEXTS[language]["title"]
    assert probe.eval("return matchMedia('(prefers-color-scheme: dark)').matches") is \
        (theme == "dark")

    bg, brand = (hex_rgb(c) for c in THEMES[theme])
    background = to_screen(probe, 40, probe.eval("return innerHeight / 2"))
    mark = element_centre(probe, ".mark")
    point(1, 1)  # the pointer out of the way, so nothing is hovered
    wait_until(lambda: xwindows.pixel(*background) == bg, 3.0,
               message=f"the {theme} background on screen")
    assert xwindows.pixel(*mark) == brand
    shot = window.screenshot(artifacts_dir / f"start_page-notice-{language}-{theme}.png")
    assert shot.stat().st_size > 0
