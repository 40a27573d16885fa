"""What the tests see of the X display: windows (found by pid, class or title, mapped or not),
their map state, geometry and properties, the active window, screenshots, and a window manager
for tests that need real close requests and work areas."""

from __future__ import annotations

import dataclasses
import re
import subprocess
import time
from pathlib import Path
from typing import Optional

TOOL_TIMEOUT = 10


def run(*argv: str, check: bool = True, timeout: float = TOOL_TIMEOUT) -> subprocess.CompletedProcess:
    result = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}): "
                           f"{result.stderr.strip() or result.stdout.strip()}")
    return result


def xdotool(*args: str, check: bool = True) -> str:
    return run("xdotool", *args, check=check).stdout.strip()


@dataclasses.dataclass(frozen=True)
class Geometry:
    x: int  # absolute position of the window's top-left corner on the root window
    y: int
    width: int
    height: int

    @property
    def centre(self) -> tuple[float, float]:
        return (self.x + self.width / 2, self.y + self.height / 2)


_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def _strings(value: str) -> list[str]:
    return [re.sub(r"\\(.)", r"\1", s) for s in _STRING.findall(value)]


@dataclasses.dataclass(frozen=True)
class Window:
    id: int

    def __str__(self):
        return f"0x{self.id:x}"

    # -- state --

    def info(self) -> dict[str, str]:
        """xwininfo's fields ("Map State", "Width", "Absolute upper-left X", ...)."""
        out = run("xwininfo", "-id", str(self.id)).stdout
        fields = {}
        for line in out.splitlines():
            key, sep, value = line.strip().partition(":")
            if sep and value:
                fields[key.strip()] = value.strip()
        return fields

    def exists(self) -> bool:
        return run("xwininfo", "-id", str(self.id), check=False).returncode == 0

    def map_state(self) -> str:
        """"IsViewable", "IsUnMapped" or "IsUnviewable" (mapped, but an ancestor is not)."""
        return self.info()["Map State"]

    def is_viewable(self) -> bool:
        return self.map_state() == "IsViewable"

    def is_unmapped(self) -> bool:
        return self.map_state() == "IsUnMapped"

    def geometry(self) -> Geometry:
        f = self.info()
        return Geometry(int(f["Absolute upper-left X"]), int(f["Absolute upper-left Y"]),
                        int(f["Width"]), int(f["Height"]))

    # -- properties --

    def prop(self, name: str) -> Optional[str]:
        """The raw value of a property as xprop prints it, or None when the window has none."""
        result = run("xprop", "-notype", "-id", str(self.id), name, check=False)
        line = result.stdout.strip()
        if result.returncode != 0 or not line.startswith(name):
            return None
        # "NAME = value", or "NAME: window id # 0x..." for window-valued properties
        rest = line[len(name):]
        if rest.startswith(" = "):
            return rest[3:].strip()
        if rest.startswith(": ") and "not found" not in rest and "no such atom" not in rest:
            return rest[2:].strip()
        return None

    def title(self) -> Optional[str]:
        for name in ("_NET_WM_NAME", "WM_NAME"):
            value = self.prop(name)
            if value is not None:
                strings = _strings(value)
                return strings[0] if strings else value
        return None

    def wm_class(self) -> Optional[tuple[str, str]]:
        value = self.prop("WM_CLASS")
        strings = _strings(value) if value else []
        return (strings[0], strings[1]) if len(strings) >= 2 else None

    def pid(self) -> Optional[int]:
        value = self.prop("_NET_WM_PID")
        return int(value) if value and value.isdigit() else None

    def cardinals(self, name: str) -> Optional[list[int]]:
        value = self.prop(name)
        if value is None:
            return None
        return [int(v) for v in value.split(",") if v.strip().lstrip("-").isdigit()]

    def net_wm_state(self) -> set[str]:
        value = self.prop("_NET_WM_STATE")
        return {s.strip() for s in value.split(",")} if value else set()

    def frame_extents(self) -> Optional[tuple[int, int, int, int]]:
        """The invisible margins GTK draws around a client-side-decorated window
        (left, right, top, bottom), or None."""
        values = self.cardinals("_GTK_FRAME_EXTENTS")
        return tuple(values) if values and len(values) == 4 else None

    def size_hints(self) -> Optional[str]:
        out = run("xprop", "-id", str(self.id), "WM_NORMAL_HINTS", check=False).stdout
        return out if "WM_NORMAL_HINTS" in out and "not found" not in out else None

    # -- actions (a window manager must run for activate and request_close) --

    def activate(self):
        xdotool("windowactivate", "--sync", str(self.id))

    def focus(self):
        xdotool("windowfocus", "--sync", str(self.id))

    def request_close(self):
        """Asks the window manager to close the window, as the user's close shortcut does."""
        self.activate()
        xdotool("key", "--clearmodifiers", "alt+F4")

    def screenshot(self, path: Path) -> Path:
        run("import", "-window", str(self.id), str(path), timeout=30)
        return Path(path)


def search(*, pid: Optional[int] = None, classname: Optional[str] = None,
           name: Optional[str] = None, visible_only: bool = False) -> list[Window]:
    """Windows matching every criterion given, mapped or not (`name`, `classname`: regular
    expressions)."""
    if pid is None and classname is None and name is None:
        raise ValueError("search needs a pid, a class name or a title")
    args = ["search", "--all"]
    if visible_only:
        args.append("--onlyvisible")
    if pid is not None:
        args += ["--pid", str(pid)]
    if classname is not None:
        args += ["--classname", classname]
    if name is not None:
        args += ["--name", name]
    result = run("xdotool", *args, check=False)
    return [Window(int(line)) for line in result.stdout.split() if line.isdigit()]


def pick_toplevel(windows: list[Window]) -> Optional[Window]:
    """Of a program's windows, the one a user would call its window: the largest with a title.
    (Toolkits add small helper windows that carry the program's pid too.)"""
    best, best_area = None, -1
    for window in windows:
        try:
            g = window.geometry()
        except (RuntimeError, KeyError):
            continue  # gone meanwhile
        if g.width * g.height > best_area:
            best, best_area = window, g.width * g.height
    return best


def active_window() -> Optional[Window]:
    """_NET_ACTIVE_WINDOW as the window manager reports it (None without one)."""
    result = run("xdotool", "getactivewindow", check=False)
    out = result.stdout.strip()
    return Window(int(out)) if result.returncode == 0 and out.isdigit() else None


def focused_window() -> Optional[Window]:
    """The window that has the X input focus."""
    result = run("xdotool", "getwindowfocus", "-f", check=False)
    out = result.stdout.strip()
    return Window(int(out)) if result.returncode == 0 and out.isdigit() and int(out) > 1 else None


def root_window() -> Window:
    out = run("xwininfo", "-root").stdout
    match = re.search(r"Window id: (0x[0-9a-fA-F]+)", out)
    return Window(int(match.group(1), 16))


def screen_size() -> tuple[int, int]:
    g = root_window().geometry()
    return g.width, g.height


def screenshot(path: Path) -> Path:
    """The whole screen as an image file (the format follows the suffix)."""
    run("import", "-window", "root", str(path), timeout=30)
    return Path(path)


def pixel(x: int, y: int) -> tuple[int, int, int]:
    """The colour on screen at (x, y)."""
    out = run("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
              "txt:-", timeout=30).stdout
    match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    if not match:
        raise RuntimeError(f"cannot read the pixel at {x},{y}: {out!r}")
    return tuple(int(v) for v in match.groups())  # type: ignore[return-value]


# ---- a window manager ------------------------------------------------------------------------


def window_manager_name() -> Optional[str]:
    """The name of the running EWMH window manager, or None."""
    root = root_window()
    check = root.prop("_NET_SUPPORTING_WM_CHECK")
    if not check or "#" not in check:
        return None
    window = Window(int(check.split("#")[-1].strip(), 16))
    return window.title()


def wait_for_window_manager(timeout: float = 10.0) -> str:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        name = window_manager_name()
        if name:
            return name
        time.sleep(0.05)
    raise AssertionError(f"no window manager announced itself within {timeout} s")
