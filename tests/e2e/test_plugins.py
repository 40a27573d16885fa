"""The opener, dialog and fs plugins as a remote page of the application uses them: the save
dialog answered by the user (driven with xdotool), files written only where the user chose, the
system opener for the addresses its scope accepts and for links meant for a new window, and the
alert and confirm that the grants refuse."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import re
import stat
import subprocess
from pathlib import Path

import pytest

import xwindows
from harness import holds_for, wait_until

PAGE = "https://www.ostrel.test/plugins.html"
NOT_CHOSEN = "only a file chosen in a save dialog may be opened or written"


@pytest.fixture
def page(launcher, standin, window_manager):
    """The probe's window on the stand-in's plugins page, shown (the dialogs need a visible
    parent to sit on)."""
    probe = launcher.start_probe()
    probe.wait_ready()
    probe.wait_page_load("https://www.ostrel.test/", timeout=20)
    mark = probe.mark()
    probe.eval('location.href = "/plugins.html";')
    probe.wait_page_load(PAGE, after=mark)
    window = probe.main_window()
    wait_until(window.is_viewable, 15, message="the main window to be shown")
    return probe


@pytest.fixture
def files(tmp_path) -> Path:
    """A folder of this test's own for the files the page reads and writes (the launcher keeps
    its web data elsewhere under tmp_path)."""
    root = tmp_path / "files"
    root.mkdir()
    return root


def call(probe, cmd: str, args: dict) -> dict:
    """A bridge call's outcome as {"ok": True, "value": ...} or {"ok": False, "error": "..."}."""
    return probe.eval(f"return await plugins.settle(plugins.invoke({json.dumps(cmd)}, "
                      f"{json.dumps(args)}));", timeout=20)


def files_under(root: Path) -> list:
    """Every entry below `root` with its contents (or link target), to show what changed."""
    entries = []
    for path in sorted(root.rglob("*")):
        if path.is_symlink():
            entries.append((str(path.relative_to(root)), "->", os.readlink(path)))
        elif path.is_file():
            entries.append((str(path.relative_to(root)), path.read_bytes()))
        else:
            entries.append((str(path.relative_to(root)), "folder"))
    return entries


# ---- the save dialog ---------------------------------------------------------------------


def viewable_windows(probe) -> set:
    return {w for w in probe.windows() if w.is_viewable()}


def open_save_dialog(probe, title: str, default_path: Path):
    """Asks the page for a save dialog and returns the dialog's window once it is on screen."""
    options = {"title": title, "defaultPath": str(default_path)}
    probe.eval(f"plugins.startSave({json.dumps(options)});")

    def dialog():
        return xwindows.pick_toplevel(
            [w for w in probe.windows(name=f"^{re.escape(title)}$") if w.is_viewable()])
    window = wait_until(dialog, 15, message=f"the save dialog {title!r}")
    window.activate()
    return window


def type_name(name: str):
    """Replaces the name in the focused dialog's name field."""
    xwindows.xdotool("key", "--clearmodifiers", "ctrl+a")
    xwindows.xdotool("type", "--delay", "20", name)


def press(key: str):
    xwindows.xdotool("key", "--clearmodifiers", key)


def save_answer(probe) -> dict:
    return probe.eval("return await plugins.savedPath();", timeout=20)


def save_still_open(probe) -> bool:
    # A settled answer wins the race against the promise made after it.
    return probe.eval('return await Promise.race([plugins.savedPath(), Promise.resolve("open")]);'
                      ) == "open"


def choose(probe, folder: Path, name: str) -> str:
    """The user picks `folder`/`name` in a save dialog; returns the answered path."""
    open_save_dialog(probe, "Save a copy", folder / name)
    press("Return")
    answer = save_answer(probe)
    assert answer == {"ok": True, "value": str(folder / name)}
    return answer["value"]


def test_save_dialog_then_write_file_holds_exactly_the_bytes(page, files):
    folder = files / "documents"
    folder.mkdir()
    open_save_dialog(page, "Save the report", folder / "report.bin")
    assert save_still_open(page)
    type_name("picked.bin")
    press("Return")
    answer = save_answer(page)
    assert answer == {"ok": True, "value": str(folder / "picked.bin")}

    result = page.eval(f"return await plugins.writeRandomFile({json.dumps(answer['value'])}, "
                       f"{1 << 20});", timeout=30)
    assert result["written"] == {"ok": True, "value": None}
    data = (folder / "picked.bin").read_bytes()
    assert len(data) == result["size"] == 1 << 20
    assert hashlib.sha256(data).hexdigest() == result["sha256"]
    # The temporary file it was written to took the file's place and nothing else is left.
    assert os.listdir(folder) == ["picked.bin"]
    assert stat.S_IMODE((folder / "picked.bin").stat().st_mode) == 0o644


def test_an_existing_file_is_replaced_only_after_the_user_confirms(page, files):
    folder = files / "documents"
    folder.mkdir()
    (folder / "report.bin").write_bytes(b"old contents")
    dialog = open_save_dialog(page, "Save the report", folder / "report.bin")
    before = viewable_windows(page)
    press("Return")

    def confirmation():
        return [w for w in viewable_windows(page) - before
                if w.prop("_NET_WM_WINDOW_TYPE") == "_NET_WM_WINDOW_TYPE_DIALOG"]
    wait_until(confirmation, 10, message="the question whether to replace the file")
    assert save_still_open(page)
    press("Return")  # "Replace" is the question's default answer
    assert save_answer(page) == {"ok": True, "value": str(folder / "report.bin")}
    wait_until(lambda: not dialog.exists() or not dialog.is_viewable(), 10,
               message="the dialog to close")

    # The dialog itself writes nothing; the page's write does.
    assert (folder / "report.bin").read_bytes() == b"old contents"
    written = call(page, "plugin:fs|write_file",
                   {"path": str(folder / "report.bin"),
                    "data": base64.b64encode(b"new").decode()})
    assert written == {"ok": True, "value": None}
    assert (folder / "report.bin").read_bytes() == b"new"


def test_a_cancelled_save_answers_null_and_allows_nothing(page, files):
    folder = files / "documents"
    folder.mkdir()
    open_save_dialog(page, "Save the report", folder / "report.bin")
    press("Escape")
    assert save_answer(page) == {"ok": True, "value": None}

    written = call(page, "plugin:fs|write_file",
                   {"path": str(folder / "report.bin"), "data": base64.b64encode(b"x").decode()})
    assert written["ok"] is False
    assert NOT_CHOSEN in written["error"]
    assert files_under(files) == [("documents", "folder")]


# ---- where the fs plugin may write -------------------------------------------------------


def test_write_file_reaches_only_the_chosen_file(page, files):
    folder = files / "documents"
    (folder / "sub").mkdir(parents=True)
    outside = files / "outside"
    outside.mkdir()
    (outside / "secret").write_bytes(b"secret")
    (folder / "link").symlink_to(outside)
    chosen = choose(page, folder, "chosen.bin")

    refused = {
        "a sibling": (str(folder / "sibling.bin"), NOT_CHOSEN),
        "the folder": (str(folder), NOT_CHOSEN),
        "a sibling through ..": (str(folder / "sub" / ".." / "sibling.bin"), NOT_CHOSEN),
        "out through ..": (chosen + "/../../outside/secret", "cannot resolve the folder"),
        "out through a linked folder": (str(folder / "link" / "secret"), NOT_CHOSEN),
        "a file never chosen": (str(outside / "never.bin"), NOT_CHOSEN),
        "a relative path": ("chosen.bin", "the path must be absolute"),
    }
    before = files_under(files)
    for case, (path, message) in refused.items():
        for options in ({}, {"append": True}, {"createNew": True}):
            written = call(page, "plugin:fs|write_file",
                           {"path": path, "data": base64.b64encode(b"x").decode(),
                            "options": options})
            assert written["ok"] is False, (case, options)
            assert message in written["error"], (case, options, written["error"])
    assert files_under(files) == before

    # The chosen file itself may be written, in every mode.
    data = lambda text: base64.b64encode(text).decode()  # noqa: E731
    assert call(page, "plugin:fs|write_file", {"path": chosen, "data": data(b"one")})["ok"]
    assert call(page, "plugin:fs|write_file",
                {"path": chosen, "data": data(b"+two"), "options": {"append": True}})["ok"]
    assert Path(chosen).read_bytes() == b"one+two"
    again = call(page, "plugin:fs|write_file",
                 {"path": chosen, "data": data(b"x"), "options": {"createNew": True}})
    assert again["ok"] is False and "File exists" in again["error"]
    assert Path(chosen).read_bytes() == b"one+two"


def test_bad_contents_are_refused_and_the_file_keeps_its_bytes(page, files):
    folder = files / "documents"
    folder.mkdir()
    chosen = choose(page, folder, "chosen.bin")
    Path(chosen).write_bytes(b"kept")
    for data, message in [("not base64!", "invalid base64"),
                          ([1, 256], "must be base64 text or an array of bytes"),
                          (None, "missing argument 'data'")]:
        written = call(page, "plugin:fs|write_file", {"path": chosen, "data": data})
        assert written["ok"] is False and message in written["error"], written
    assert Path(chosen).read_bytes() == b"kept"
    assert os.listdir(folder) == ["chosen.bin"]


def test_open_write_and_close(page, files):
    folder = files / "documents"
    folder.mkdir()
    refused = call(page, "plugin:fs|open",
                   {"path": str(folder / "other.bin"), "options": {"write": True, "create": True}})
    assert refused["ok"] is False and NOT_CHOSEN in refused["error"]
    assert os.listdir(folder) == []

    chosen = choose(page, folder, "chosen.bin")
    opened = call(page, "plugin:fs|open",
                  {"path": chosen, "options": {"write": True, "create": True, "truncate": True}})
    assert opened["ok"], opened
    rid = opened["value"]
    assert isinstance(rid, int)
    # Both forms of contents: base64 text and an array of byte values.
    assert call(page, "plugin:fs|write",
                {"rid": rid, "data": base64.b64encode(b"hello ").decode()}) == {"ok": True,
                                                                                "value": 6}
    assert call(page, "plugin:fs|write", {"rid": rid, "data": list(b"world")}) == {"ok": True,
                                                                                  "value": 5}
    assert Path(chosen).read_bytes() == b"hello world"

    assert call(page, "plugin:resources|close", {"rid": rid}) == {"ok": True, "value": None}
    after = call(page, "plugin:fs|write", {"rid": rid, "data": list(b"!")})
    assert after == {"ok": False, "error": f"no open file with resource id {rid}"}
    assert Path(chosen).read_bytes() == b"hello world"


# ---- alert and confirm --------------------------------------------------------------------


def test_alert_shows_nothing_and_confirm_rejects(page):
    before = viewable_windows(page)
    # A built-in alert would hold the script until someone dismissed it.
    assert page.eval('window.alert("Hello"); return "after the alert";') == "after the alert"
    assert page.eval('return await plugins.settle(window.confirm("Sure?"));') == {
        "ok": False, "error": "Command plugin:dialog|confirm not allowed by ACL"}
    assert call(page, "plugin:dialog|message", {"message": "Hello"}) == {
        "ok": False, "error": "Command plugin:dialog|message not allowed by ACL"}
    holds_for(lambda: viewable_windows(page) == before, 1.0,
              message="no dialog window appears")


# ---- the system opener --------------------------------------------------------------------


def test_open_url_hands_a_mail_address_to_the_system_opener(page, opener):
    address = "mailto:ana@example.org?subject=Factura%20123"
    assert call(page, "plugin:opener|open_url", {"url": address}) == {"ok": True, "value": None}
    assert opener.wait_for_calls(1) == [[address]]
    details = opener.details()[0]
    assert details["stdin"] == "/dev/null"
    assert details["sid"] != os.getsid(page.pid)


@pytest.mark.parametrize("address", [
    "file:///etc/passwd",
    "javascript:alert(1)",
    "ftp://example.org/",
    "www.example.org",
])
def test_open_url_refuses_addresses_outside_its_scope(page, opener, address):
    assert call(page, "plugin:opener|open_url", {"url": address}) == {
        "ok": False, "error": f"Not allowed to open url {address}"}
    holds_for(lambda: opener.calls() == [], 1.0, message="the system opener is not called")


PROGRAM_OF_THE_PAGE = "$program"  # stands for an executable that the test writes


@pytest.mark.parametrize("with_", [
    "/usr/bin/xdg-open",
    PROGRAM_OF_THE_PAGE,
    "/bin/sh",
    "sh",
    "",
    7,
], ids=["the_system_opener", "a_program_of_the_page", "a_shell", "a_bare_name", "empty",
        "not_a_path"])
@pytest.mark.parametrize("address", ["https://example.org/a b?q=$(id)", "file:///etc/passwd"],
                         ids=["in_scope", "out_of_scope"])
def test_open_url_refuses_any_program_choice_and_starts_nothing(page, opener, files, with_,
                                                                address):
    record = files / "record"
    if with_ == PROGRAM_OF_THE_PAGE:
        program = files / "browser"
        program.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > {record}\n')
        program.chmod(0o755)
        with_ = str(program)
    assert call(page, "plugin:opener|open_url", {"url": address, "with": with_}) == {
        "ok": False,
        "error": "argument 'with' is not accepted: addresses open only with /usr/bin/xdg-open"}
    holds_for(lambda: opener.calls() == [] and not record.exists(), 1.0,
              message="nothing is started")


def unusable_opener(kind: str, folder: Path) -> Path:
    """A file to put in the system opener's place that exec cannot run."""
    path = folder / f"xdg-open-{kind}"
    path.write_bytes({"missing_interpreter": b"#!/nonexistent/python3\n",
                      "not_a_program": b"\x7f\x01\x02 not a program"}[kind])
    path.chmod(0o755)
    return path


@pytest.fixture
def opener_replaced_by(files):
    """Mounts a file over /usr/bin/xdg-open (in the sandbox's own mount namespace) for the rest
    of the test."""
    mounted = []

    def replace(path: Path):
        subprocess.run(["mount", "--bind", str(path), "/usr/bin/xdg-open"], check=True)
        mounted.append(path)
    yield replace
    for _ in mounted:
        subprocess.run(["umount", "/usr/bin/xdg-open"], check=True)


LONG_ADDRESS = "https://example.org/?q=" + "a" * (130 * 1024)  # one argument holds 128 KiB


@pytest.mark.parametrize("address, opener_kind, reason", [
    (LONG_ADDRESS, None, "Argument list too long"),
    ("https://example.org/", "missing_interpreter", "No such file or directory"),
    ("https://example.org/", "not_a_program", "Exec format error"),
], ids=["address_over_the_argument_limit", "opener_missing_its_interpreter",
        "opener_not_a_program"])
def test_open_url_reports_that_the_system_opener_could_not_start(
        page, opener, files, opener_replaced_by, address, opener_kind, reason):
    if opener_kind is not None:
        opener_replaced_by(unusable_opener(opener_kind, files))
    assert call(page, "plugin:opener|open_url", {"url": address}) == {
        "ok": False, "error": f"could not start /usr/bin/xdg-open: exec: {reason}"}
    assert opener.calls() == []
    # The window's own hand-off of an outside address says nothing of the failure: the
    # navigation is refused and the page goes on answering.
    page.eval(f"location.href = {json.dumps(address)}; return true;")
    holds_for(lambda: page.eval("return location.href;") == PAGE, 1.0,
              message="the page stays where it was")
    assert opener.calls() == []


def test_a_link_for_a_new_window_reaches_the_opener_through_open_url(page, opener):
    window = page.main_window()
    left, _, top, _ = window.frame_extents() or (0, 0, 0, 0)
    box = page.eval('const r = document.getElementById("outside").getBoundingClientRect(); '
                    'return {x: r.x + r.width / 2, y: r.y + r.height / 2, '
                    'scale: window.devicePixelRatio};')
    origin = window.geometry()
    x = origin.x + left + box["x"] * box["scale"]
    y = origin.y + top + box["y"] * box["scale"]
    xwindows.xdotool("mousemove", "--sync", str(round(x)), str(round(y)))
    xwindows.xdotool("click", "1")

    assert opener.wait_for_calls(1) == [["https://example.org/"]]
    # The page saw the link-opening script take the click, so the address went through
    # "plugin:opener|open_url" and not through the window's own navigation policy.
    assert page.eval("return plugins.clicks;") == [{"id": "outside", "prevented": True}]
    holds_for(lambda: len(opener.calls()) == 1, 1.0, message="the opener is called once")
    assert page.eval("return location.href;") == PAGE


def test_reveal_item_in_dir_without_a_file_manager_opens_the_folder(page, opener, files):
    # The sandbox's session bus has no file manager, so the system opener shows the folder.
    folder = files / "documents"
    folder.mkdir()
    (folder / "invoice.pdf").write_bytes(b"%PDF")
    assert call(page, "plugin:opener|reveal_item_in_dir", {"path": str(folder / "invoice.pdf")}) \
        == {"ok": True, "value": None}
    assert opener.wait_for_calls(1) == [[str(folder)]]

    missing = folder / "missing.pdf"
    assert call(page, "plugin:opener|reveal_item_in_dir", {"path": str(missing)}) == {
        "ok": False, "error": f"path does not exist: {missing}"}
    holds_for(lambda: len(opener.calls()) == 1, 1.0, message="nothing more is opened")
