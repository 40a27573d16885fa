"""The shell's built-in command families as a remote page of the product's host calls them over
the bridge: identity, folders, path arithmetic, events, web views and resources reported by the
page itself; the window's size, position, visibility, focus, maximising and theme changed by the
page and read back both through the bridge and from the X server."""

from __future__ import annotations

import os
import time
from pathlib import Path

import pytest

import xwindows
from harness import wait_until

IDENTIFIER = "test.ostrel.desktop"
COMMANDS_PAGE = "https://www.ostrel.test/commands.html"
# The remote application's address leads straight on to the commands page.
TO_COMMANDS_PAGE = '<!DOCTYPE html><script>location.replace("/commands.html")</script>'


def ok(value):
    return {"ok": True, "value": value}


def refused(error):
    return {"ok": False, "error": error}


def user_dirs(launcher) -> dict[str, Path]:
    """Writes the desktop's user folders file into the test's config folder, leaving out the
    templates folder, and returns the folders by directory name."""
    home = launcher.dirs["HOME"]
    folders = {"audio": home / "Música", "desktop": home / "Escritorio",
               "document": home / "Documentos", "download": home / "Descargas",
               "picture": home / "Imágenes", "public": home / "Público",
               "video": home / "Vídeos"}
    names = {"audio": "MUSIC", "desktop": "DESKTOP", "document": "DOCUMENTS",
             "download": "DOWNLOAD", "picture": "PICTURES", "public": "PUBLICSHARE",
             "video": "VIDEOS"}
    lines = [f'XDG_{names[d]}_DIR="$HOME/{p.name}"' for d, p in folders.items()]
    (launcher.dirs["XDG_CONFIG_HOME"] / "user-dirs.dirs").write_text("\n".join(lines) + "\n")
    return folders


def commands_report(standin, timeout=30.0) -> dict:
    return standin.wait_for_report(
        lambda r: isinstance(r.body, dict) and r.body.get("page") == "commands", timeout).body


def test_the_page_reads_identity_folders_and_paths_and_hears_its_own_events(
        launcher, standin, ostrel_bin):
    folders = user_dirs(launcher)
    standin.route("/", TO_COMMANDS_PAGE)
    launcher.start_ostrel()
    report = commands_report(standin)

    assert report["app"] == {
        "name": ok("Ostrel"),
        "version": ok("1.0.1"),
        "identifier": ok(IDENTIFIER),
        "veneer_version": ok("0.1.0"),
        "bundle_type": ok(None),  # a build tree, not an installed package
        "supports_multiple_windows": ok(False),
        "register_listener": ok(None),
        "remove_listener": ok(None),
    }

    d = launcher.dirs
    expected = {
        "appcache": d["XDG_CACHE_HOME"] / IDENTIFIER,
        "appconfig": d["XDG_CONFIG_HOME"] / IDENTIFIER,
        "appdata": d["XDG_DATA_HOME"] / IDENTIFIER,
        "applocaldata": d["XDG_DATA_HOME"] / IDENTIFIER,
        "applog": d["XDG_STATE_HOME"] / IDENTIFIER,
        "cache": d["XDG_CACHE_HOME"],
        "config": d["XDG_CONFIG_HOME"],
        "data": d["XDG_DATA_HOME"],
        "localdata": d["XDG_DATA_HOME"],
        "log": d["XDG_STATE_HOME"],
        "exe": d["HOME"] / ".local/bin",
        "font": d["XDG_DATA_HOME"] / "fonts",
        "home": d["HOME"],
        "resource": Path(os.path.realpath(ostrel_bin)).parent,
        "runtime": d["XDG_RUNTIME_DIR"],
        "temp": Path(launcher.env.get("TMPDIR") or "/tmp"),
        **folders,
    }
    got = report["directories"]
    assert {name: ok(str(path)) for name, path in expected.items()} == \
        {name: got[name] for name in expected}
    assert got["template"] == refused("the template directory is not set up on this system")
    assert len(got) == 24

    assert report["path"] == {
        "join": ok("/a/c"),
        "normalize": ok("a/b"),
        "resolve": ok("/x"),
        "dirname": ok("/a"),
        "basename": ok("page"),
        "extname": ok(".gz"),
        "is_absolute": ok(True),
        "missing": refused("missing argument 'paths'"),
        "mistyped": refused("argument 'path' must be a string"),
        "unknown_directory": {"ok": False, "error": report["path"]["unknown_directory"]["error"]},
    }
    assert report["path"]["unknown_directory"]["error"].startswith(
        'unknown directory "nowhere" (one of appcache, appconfig, appdata,')

    events = report["events"]
    assert events["listening"]["ok"] and isinstance(events["listening"]["value"], int)
    listener = events["listening"]["value"]
    for step in ("emitted", "aimed", "elsewhere", "unlistened", "after"):
        assert events[step] == ok(None), step
    # Heard once from emit and once from emit_to its own web view; not from emit_to another
    # target, and not after unlisten.
    assert (events["first"], events["second"]) == (1, 2)
    assert events["heard"] == [
        {"event": "page-ping", "id": listener, "payload": {"n": 1}},
        {"event": "page-ping", "id": listener, "payload": {"n": 2}},
    ]

    assert report["resources"] == {
        "unknown": refused("no resource with id 4242"),
        "missing": refused("missing argument 'rid'"),
    }


def test_the_page_reads_the_window_and_its_webview(launcher, standin):
    standin.route("/", TO_COMMANDS_PAGE)
    launcher.start_ostrel()
    report = commands_report(standin)
    w = report["window"]

    assert w["title"] == ok("Ostrel")
    assert w["scale_factor"] == ok(1.0)
    # The size rule's 1440 x 900, centred on the 1920 x 1080 screen; without a window manager
    # there is no frame around it.
    assert w["inner_size"] == ok({"width": 1440, "height": 900})
    assert w["inner_position"] == ok({"x": 240, "y": 90})
    assert w["outer_size"] == w["inner_size"]
    assert w["outer_position"] == w["inner_position"]
    assert w["get_all_windows"] == ok(["main"])
    for flag, value in [("is_fullscreen", False), ("is_minimized", False),
                        ("is_decorated", True), ("is_resizable", True),
                        ("is_maximizable", True), ("is_minimizable", True),
                        ("is_closable", True), ("is_enabled", True),
                        ("is_always_on_top", False)]:
        assert w[flag] == ok(value), flag
    assert w["theme"] == ok("light")

    screen = {"name": w["primary_monitor"]["value"]["name"],
              "position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080},
              "workArea": {"position": {"x": 0, "y": 0},
                           "size": {"width": 1920, "height": 1080}},
              "scaleFactor": 1.0}
    assert w["primary_monitor"] == ok(screen)
    assert w["current_monitor"] == ok(screen)
    assert w["available_monitors"] == ok([screen])
    assert w["monitor_at_origin"] == ok(screen)
    assert w["monitor_far_away"] == ok(None)
    assert set(w["cursor_position"]["value"]) == {"x", "y"}

    for unsupported in ("activity_name", "scene_identifier"):
        assert w[unsupported] == refused("unsupported on this platform")
    assert w["other_window"] == refused('no window labelled "elsewhere"')

    # Bad arguments are refused with the argument's name, and nothing changes.
    assert w["size_missing_width"] == refused("missing argument 'width'")
    assert w["size_wrong_width"] == refused("argument 'width' must be a number")
    assert w["size_wrong_type"] == refused("argument 'type' must be \"Logical\" or \"Physical\"")
    assert w["size_too_large"] == refused("argument 'width' must be from 1 to 32767 logical pixels")
    assert w["theme_unknown"] == refused("argument 'theme' must be \"light\", \"dark\" or null")
    assert w["resizable_mistyped"] == refused("argument 'resizable' must be a boolean")
    assert w["inner_size_after"] == w["inner_size"]

    assert report["webview"] == {
        "get_all_webviews": ok([{"label": "main", "windowLabel": "main"}]),
        "webview_position": ok({"x": 0, "y": 0}),
        "webview_size": w["inner_size"],
    }


# ---- driving the window --------------------------------------------------------------------


@pytest.fixture
def page(launcher, standin):
    """The probe on the commands page, its window shown by the page itself."""
    probe = launcher.start_probe()
    probe.wait_page_load("https://www.ostrel.test/?desktop=1")
    mark = probe.mark()
    probe.eval(f"location.href = '{COMMANDS_PAGE}'; return true")
    probe.wait_page_load(COMMANDS_PAGE, after=mark)
    wait_until(lambda: probe.eval("return typeof window.commands") == "object", 10,
               message="the commands page's helpers")
    return probe


def call(probe, cmd, args=None):
    """{ok, value | error} of a bridge call made by the page."""
    return probe.eval(f"return await commands.call({json_text(cmd)}, {json_text(args or {})})")


def value(probe, cmd, args=None):
    answer = call(probe, cmd, args)
    assert answer["ok"], f"{cmd}: {answer}"
    return answer["value"]


def json_text(data) -> str:
    import json
    return json.dumps(data)


def x_window(probe) -> xwindows.Window:
    return wait_until(lambda: next((w for w in probe.windows(name="^Ostrel$")
                                    if w.is_viewable()), None), 10, message="a shown window")


def outer_geometry(probe) -> xwindows.Geometry:
    """The window with its frame, as the page reads it."""
    position = value(probe, "plugin:window|outer_position")
    size = value(probe, "plugin:window|outer_size")
    return xwindows.Geometry(position["x"], position["y"], size["width"], size["height"])


def page_geometry(probe) -> list[int]:
    """Where the page itself says it is drawn."""
    return probe.eval("return [screenX, screenY, innerWidth, innerHeight]")


def inner_geometry(probe) -> list[int]:
    position = value(probe, "plugin:window|inner_position")
    size = value(probe, "plugin:window|inner_size")
    return [position["x"], position["y"], size["width"], size["height"]]


def size_reads(probe, width, height):
    return lambda: value(probe, "plugin:window|inner_size") == {"width": width,
                                                                 "height": height}


def test_the_window_is_shown_focused_sized_and_centred_as_asked(window_manager, page):
    assert value(page, "plugin:window|show") is None
    window = x_window(page)
    assert value(page, "plugin:window|is_visible") is True
    assert value(page, "plugin:window|set_focus") is None
    wait_until(lambda: (xwindows.active_window() or xwindows.Window(0)).id == window.id, 5,
               message="the window to be the active one")
    wait_until(lambda: value(page, "plugin:window|is_focused") is True, 5,
               message="is_focused")

    for args, expected in [
        ({"type": "Logical", "width": 1000, "height": 700}, (1000, 700)),
        ({"type": "Physical", "width": 1100, "height": 720}, (1100, 720)),
    ]:
        assert value(page, "plugin:window|set_size", args) is None
        wait_until(size_reads(page, *expected), 5, message=f"inner_size {expected}")
        wait_until(lambda: page_geometry(page)[2:] == list(expected), 5,
                   message=f"the page drawn at {expected}")
        # The frame is the X window, and the content sits where the page says it is drawn.
        wait_until(lambda: outer_geometry(page) == window.geometry(), 5,
                   message="outer geometry as the X server has it")
        assert inner_geometry(page) == page_geometry(page)

    assert value(page, "plugin:window|center") is None
    outer = outer_geometry(page)
    centred = ((1920 - outer.width) // 2, (1080 - outer.height) // 2)
    wait_until(lambda: (outer_geometry(page).x, outer_geometry(page).y) == centred, 5,
               message=f"outer_position {centred}")
    wait_until(lambda: window.geometry() == outer_geometry(page), 5,
               message="the X window centred")
    assert inner_geometry(page) == page_geometry(page)


def test_the_window_maximises_and_restores_only_while_resizable(window_manager, page):
    value(page, "plugin:window|show")
    window = x_window(page)
    value(page, "plugin:window|set_size", {"type": "Logical", "width": 1000, "height": 700})
    wait_until(size_reads(page, 1000, 700), 5, message="the starting size")

    maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
    assert value(page, "plugin:window|internal_toggle_maximize") is None
    wait_until(lambda: value(page, "plugin:window|is_maximized") is True, 5,
               message="is_maximized")
    assert maximised <= window.net_wm_state()
    wait_until(lambda: value(page, "plugin:window|inner_size")["width"] > 1800, 5,
               message="the maximised width")

    assert value(page, "plugin:window|internal_toggle_maximize") is None
    wait_until(lambda: value(page, "plugin:window|is_maximized") is False, 5,
               message="restored")
    assert not maximised & window.net_wm_state()
    wait_until(size_reads(page, 1000, 700), 5, message="the size from before")

    assert value(page, "plugin:window|set_resizable", {"resizable": False}) is None
    assert value(page, "plugin:window|is_resizable") is False
    assert value(page, "plugin:window|is_maximizable") is False
    value(page, "plugin:window|internal_toggle_maximize")
    page.eval("await commands.sleep(500); return true")
    assert value(page, "plugin:window|is_maximized") is False
    assert not maximised & window.net_wm_state()
    assert value(page, "plugin:window|set_resizable", {"resizable": True}) is None
    assert value(page, "plugin:window|is_resizable") is True


def test_the_minimum_size_holds_the_window_open(window_manager, page):
    value(page, "plugin:window|show")
    window = x_window(page)
    assert value(page, "plugin:window|set_min_size",
                 {"type": "Logical", "width": 1200, "height": 800}) is None
    value(page, "plugin:window|set_size", {"type": "Logical", "width": 1000, "height": 700})
    wait_until(size_reads(page, 1200, 800), 5, message="held at the minimum")
    wait_until(lambda: page_geometry(page)[2:] == [1200, 800], 5, message="the page at 1200 x 800")
    assert window.geometry() == outer_geometry(page)

    assert value(page, "plugin:window|set_min_size",
                 {"type": "Physical", "width": 900, "height": 600}) is None
    value(page, "plugin:window|set_size", {"type": "Logical", "width": 1000, "height": 700})
    wait_until(size_reads(page, 1000, 700), 5, message="smaller once the minimum is lower")


SCREEN = (1920, 1080)  # the sandbox's one monitor, in logical pixels


@pytest.mark.parametrize("command, args, expected", [
    ("set_size", {"type": "Logical", "width": 32767, "height": 32767}, SCREEN),
    ("set_size", {"type": "Physical", "width": 32767, "height": 32767}, SCREEN),
    ("set_size", {"type": "Logical", "width": 30000, "height": 600}, (1920, 600)),
    ("set_min_size", {"type": "Logical", "width": 32767, "height": 32767}, SCREEN),
], ids=["size_logical", "size_physical", "size_one_side", "min_size"])
def test_sizes_beyond_the_screen_are_cut_to_it_and_the_page_goes_on(window_manager, page,
                                                                     command, args, expected):
    value(page, "plugin:window|show")
    window = x_window(page)
    assert value(page, f"plugin:window|{command}", args) is None
    wait_until(size_reads(page, *expected), 10, message=f"inner_size {expected}")
    # The page keeps drawing at the size the window took, and keeps answering.
    wait_until(lambda: page_geometry(page)[2:] == list(expected), 10,
               message=f"the page drawn at {expected}")
    wait_until(lambda: outer_geometry(page) == window.geometry(), 10,
               message="outer geometry as the X server has it")
    assert value(page, "plugin:window|set_min_size",
                 {"type": "Logical", "width": 0, "height": 0}) is None
    assert value(page, "plugin:window|set_size",
                 {"type": "Logical", "width": 1000, "height": 700}) is None
    wait_until(size_reads(page, 1000, 700), 10, message="an ordinary size again")


def test_the_theme_follows_the_page_and_then_the_system_again(page):
    dark_scheme = "return matchMedia('(prefers-color-scheme: dark)').matches"
    assert value(page, "plugin:window|theme") == "light"
    assert page.eval(dark_scheme) is False

    assert value(page, "plugin:window|set_theme", {"theme": "dark"}) is None
    assert value(page, "plugin:window|theme") == "dark"
    wait_until(lambda: page.eval(dark_scheme) is True, 5, message="the page's dark scheme")

    assert value(page, "plugin:window|set_theme", {"theme": None}) is None
    assert value(page, "plugin:window|theme") == "light"
    wait_until(lambda: page.eval(dark_scheme) is False, 5, message="the system's light scheme")


def test_a_reloaded_page_hears_only_its_own_new_listener(page):
    first = value(page, "plugin:event|emit", {"event": "ping", "payload": 0})
    assert first is None
    listener = page.eval("return (await commands.listen('ping')).value")
    value(page, "plugin:event|emit", {"event": "ping", "payload": 1})
    heard = page.eval("return (await commands.waitHeard('ping', 1)).map(e => e.payload)")
    assert heard == [1]

    mark = page.mark()
    page.eval("location.reload(); return true")
    page.wait_page_load(COMMANDS_PAGE, after=mark)
    wait_until(lambda: page.eval("return typeof window.commands") == "object", 10,
               message="the reloaded page")
    second = page.eval("return (await commands.listen('ping')).value")
    assert second != listener
    value(page, "plugin:event|emit", {"event": "ping", "payload": 2})
    heard = page.eval("return (await commands.waitHeard('ping', 1)).map(e => [e.id, e.payload])")
    assert heard == [[second, 2]]



def test_calls_are_handled_in_the_order_the_page_made_them_whatever_their_size(page):
    # Large messages are decoded on a thread of their own and small ones where they arrive; a
    # small call made after a large one still comes second.
    page.eval("return (await commands.listen('order')).value")
    heard = page.eval("""
      const large = 'x'.repeat(1 << 20);
      const calls = [];
      for (let n = 0; n < 8; n++) {
        const payload = n % 2 ? {n} : {n, large};
        calls.push(window.__VENEER__.invoke('plugin:event|emit', {event: 'order', payload}));
      }
      await Promise.all(calls);
      return (await commands.waitHeard('order', 8, 15000)).map(e => e.payload.n);""", timeout=60)
    assert heard == list(range(8))


def test_the_drag_strip_moves_the_window_and_a_double_click_maximises_it(window_manager, page):
    value(page, "plugin:window|show")
    window = x_window(page)
    value(page, "plugin:window|set_size", {"type": "Logical", "width": 1000, "height": 700})
    wait_until(size_reads(page, 1000, 700), 5, message="the starting size")
    value(page, "plugin:window|center")
    # Without a pressed button there is nothing to hand to the window manager.
    assert call(page, "plugin:window|start_dragging") == refused("no mouse button is pressed")

    before = outer_geometry(page)
    left, top = inner_geometry(page)[:2]
    x, y = left + 200, top + 20  # on the strip, away from the window buttons
    xwindows.xdotool("mousemove", "--sync", str(x), str(y))
    xwindows.xdotool("mousedown", "1")
    # The press travels through the page and the bridge to the window manager; a hand moves
    # later than xdotool does.
    time.sleep(0.3)
    for step in range(1, 7):
        xwindows.xdotool("mousemove", "--sync", str(x + 20 * step), str(y + 10 * step))
    xwindows.xdotool("mouseup", "1")
    moved = (before.x + 120, before.y + 60)
    wait_until(lambda: (outer_geometry(page).x, outer_geometry(page).y) == moved, 5,
               message=f"the window dragged to {moved}")
    assert window.geometry() == outer_geometry(page)

    for maximised, wide in ((True, lambda w: w > 1800), (False, lambda w: w == 1000)):
        # The page must have its new place before it can be pressed there.
        wait_until(lambda: page_geometry(page) == inner_geometry(page), 5,
                   message="the page laid out where the window is")
        left, top = inner_geometry(page)[:2]
        xwindows.xdotool("mousemove", str(left + 300), str(top + 20))
        wait_until(lambda: value(page, "plugin:window|cursor_position") ==
                   {"x": left + 300, "y": top + 20}, 5, message="the pointer on the strip")
        # The two double clicks land on the same spot of the window: apart by more than the
        # toolkit's double-click time (400 ms), so that the second is not read as a triple click.
        time.sleep(0.6)
        xwindows.xdotool("click", "--repeat", "2", "--delay", "200", "1")
        wait_until(lambda: value(page, "plugin:window|is_maximized") is maximised, 5,
                   message=f"is_maximized {maximised} after a double click on the strip")
        wait_until(lambda: wide(value(page, "plugin:window|inner_size")["width"]), 5,
                   message="the width to follow")




def test_the_inspector_opens_inside_the_window_and_closes_again(window_manager, page):
    value(page, "plugin:window|show")
    x_window(page)
    full = page_geometry(page)
    assert value(page, "plugin:webview|internal_toggle_devtools") is None
    # Docked beneath the page, it takes part of the window's height.
    wait_until(lambda: page_geometry(page)[3] < full[3], 10, message="the inspector docked")
    assert page_geometry(page)[2] == full[2]
    assert value(page, "plugin:webview|internal_toggle_devtools") is None
    wait_until(lambda: page_geometry(page) == full, 10, message="the inspector closed")
