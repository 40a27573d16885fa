"""Downloads in the real window: what the web view takes as a download is saved in the user's
download folder under a safe name, never over another file, without the navigation policy and
without the system opener, while the window stays on its page; what is not a download is still
refused."""

from __future__ import annotations

import json
import os
import time
from pathlib import Path

import pytest

from harness import ProbeError, holds_for, wait_until

REMOTE = "https://www.ostrel.test/?desktop=1"
PAGE = "https://www.ostrel.test/downloads.html"
CSV = b"fecha,importe\n2024-01-02,120.50\n"

# A page of the product's host with every kind of link; `window.made` is a blob: address of the
# page's own making.
DOWNLOADS_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>downloads</title></head><body>
<h1 id="standin">downloads</h1>
<a id="same" download="informe.csv" href="/report.csv">same origin</a>
<a id="data" download="datos.csv"
   href="data:text/csv,fecha%2Cimporte%0A2024-01-02%2C120.50%0A">data</a>
<a id="blob" download="export.csv">blob</a>
<a id="blob-blank" download="nueva.csv" target="_blank">blob, new window</a>
<a id="sneaky" download="../../../.profile" href="data:text/plain,echo%20hi">folders in the name</a>
<a id="plain-blob">blob, no download attribute</a>
<a id="plain-data" href="data:text/html,<p>not a download</p>">data, no download attribute</a>
<script>
window.made = URL.createObjectURL(new Blob(["fecha,importe\\n2024-01-02,120.50\\n"],
                                           {type: "text/csv"}));
document.getElementById("blob").href = made;
document.getElementById("blob-blank").href = made;
document.getElementById("plain-blob").href = made;
</script>
</body></html>
"""

# An export as pages write it: a link made, clicked while outside the document, and its address
# revoked at once.
EXPORT = """
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([%s], {type: "text/csv"}));
    link.download = "export-2024.csv";
    link.click();
    URL.revokeObjectURL(link.href);
    return true;
"""


@pytest.fixture
def download_dir(launcher) -> Path:
    """The desktop's download folder for this test (not made yet: the launcher makes it)."""
    (launcher.dirs["XDG_CONFIG_HOME"] / "user-dirs.dirs").write_text(
        'XDG_DOWNLOAD_DIR="$HOME/Descargas"\n')
    return launcher.dirs["HOME"] / "Descargas"


@pytest.fixture
def page(launcher, standin, download_dir):
    standin.route("/downloads.html", DOWNLOADS_PAGE)
    standin.route("/report.csv", CSV, content_type="text/csv")
    standin.route("/attachment", CSV, content_type="text/csv",
                  headers={"Content-Disposition": 'attachment; filename="../../factura.csv"'})
    standin.route("/unshowable.bin", b"\x00\x01binary\x02", content_type="application/x-ostrel")
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    mark = probe.mark()
    probe.eval(f"location.href = {json.dumps(PAGE)}; return true")
    probe.wait_page_load(PAGE, after=mark)
    return probe


def saved(folder: Path) -> dict:
    """The files in the folder by name; one that goes while it is listed (the engine's own
    temporary files come and go) is not there."""
    files = {}
    for path in sorted(folder.iterdir()) if folder.is_dir() else []:
        try:
            files[path.name] = path.read_bytes()
        except FileNotFoundError:
            pass
    return files


def click(probe, ident: str):
    probe.eval(f"document.getElementById({json.dumps(ident)}).click(); return true")


def go(probe, path: str):
    probe.eval(f"location.href = {json.dumps(path)}; return true")


def stays_on_page(probe):
    """The window is on the page it was on, and the page answers."""
    assert probe.eval("return [location.href, document.title]") == [PAGE, "downloads"]


# (what starts it, the name it is saved under, its content)
DOWNLOADS = [
    ("same-origin link", lambda p: click(p, "same"), "informe.csv", CSV),
    ("data: link", lambda p: click(p, "data"), "datos.csv", CSV),
    ("blob: link", lambda p: click(p, "blob"), "export.csv", CSV),
    ("blob: link for a new window", lambda p: click(p, "blob-blank"), "nueva.csv", CSV),
    ("export made and revoked at once",
     lambda p: p.eval(EXPORT % json.dumps(CSV.decode())), "export-2024.csv", CSV),
    # (The engine drops the leading dot of a link's name itself.)
    ("folders in the link's name", lambda p: click(p, "sneaky"), "profile", b"echo hi"),
    ("attachment with folders in its name", lambda p: go(p, "/attachment"), "factura.csv", CSV),
    ("a type the view cannot show", lambda p: go(p, "/unshowable.bin"), "unshowable.bin",
     b"\x00\x01binary\x02"),
]


@pytest.mark.parametrize("start, name, content", [d[1:] for d in DOWNLOADS],
                         ids=[d[0] for d in DOWNLOADS])
def test_a_download_is_saved_in_the_download_folder(page, download_dir, opener, start, name,
                                                    content):
    start(page)
    try:
        wait_until(lambda: saved(download_dir) == {name: content}, 10.0)
    except AssertionError:
        assert saved(download_dir) == {name: content}
    holds_for(lambda: saved(download_dir) == {name: content}, 0.5, message="only the file")
    stays_on_page(page)
    assert opener.calls() == []


def test_a_download_never_overwrites_a_file(page, download_dir, opener):
    download_dir.mkdir(parents=True)
    (download_dir / "informe.csv").write_bytes(b"the user's own file")
    click(page, "same")
    wait_until(lambda: "informe (1).csv" in saved(download_dir), 10.0, message="a numbered name")
    click(page, "same")
    wait_until(lambda: "informe (2).csv" in saved(download_dir), 10.0,
               message="the next number")
    assert saved(download_dir) == {"informe.csv": b"the user's own file",
                                   "informe (1).csv": CSV, "informe (2).csv": CSV}
    stays_on_page(page)


def test_a_failed_download_leaves_no_file(page, standin, download_dir, opener):
    standin.route("/broken.csv", CSV * 1000, content_type="text/csv",
                  headers={"Content-Disposition": 'attachment; filename="roto.csv"'},
                  cut_after=len(CSV) * 10)
    go(page, "/broken.csv")
    standin.wait_for_request(lambda r: r.path == "/broken.csv", 10)
    # The transfer ends early at once; once the shell has said so, whatever was begun is gone
    # again soon after. (Before that the folder may be empty only because nothing was begun yet.)
    wait_until(lambda: "roto.csv failed:" in page.stderr(), 10.0,
               message="the failed download reported")
    wait_until(lambda: saved(download_dir) == {}, 5.0, message="no file left")
    holds_for(lambda: saved(download_dir) == {}, 2.0, message="no file left")
    stays_on_page(page)
    # The next download is saved as usual.
    click(page, "data")
    wait_until(lambda: saved(download_dir) == {"datos.csv": CSV}, 10.0, message="datos.csv saved")


# What is not a download: a navigation of the main frame to a blob: or data: address is refused,
# saves nothing and opens nothing.
NOT_DOWNLOADS = [
    ("blob: link without the attribute", lambda p: click(p, "plain-blob")),
    ("data: link without the attribute", lambda p: click(p, "plain-data")),
    ("location to a blob: address", lambda p: p.eval("location.href = made; return true")),
    ("location to a data: address",
     lambda p: p.eval("location.href = 'data:text/plain,x'; return true")),
]


@pytest.mark.parametrize("start", [n[1] for n in NOT_DOWNLOADS], ids=[n[0] for n in NOT_DOWNLOADS])
def test_a_navigation_to_page_made_content_is_still_refused(page, download_dir, opener, start):
    start(page)
    holds_for(lambda: saved(download_dir) == {}, 1.5, message="nothing saved")
    stays_on_page(page)
    assert opener.calls() == []


# A frame of the product's own host names a data: address to the shell as a script message would
# (bare, and with a made-up key) and through the top page's events, then sends itself there. It
# has no handler to post to and no note function (only the top page's download script holds
# one), and so the navigation is refused as any other would be.
FORGED_NOTE_FRAME = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>frame</title></head><body><script>
(async () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.veneerDownload;
  const href = "data:text/plain,planted";
  const notes = [href, { body: href }, { key: "AAAAAAAAAAAAAAAAAAAA", body: href },
                 { key: null, body: href }, ["AAAAAAAAAAAAAAAAAAAA", href]];
  for (const note of notes) {
    try { await handler.postMessage(note); } catch (_) {}
  }
  // The top page's events are within this frame's reach (same origin): a made-up hand-over.
  try { parent.dispatchEvent(new CustomEvent("veneer:download", {detail: href})); } catch (_) {}
  try { parent.dispatchEvent(new CustomEvent("veneer:call", {detail: "1 " + href})); } catch (_) {}
  location.href = href;
})();
</script></body></html>
"""


def test_a_frame_cannot_turn_its_navigation_into_a_download(page, standin, download_dir, opener):
    standin.route("/note-frame.html", FORGED_NOTE_FRAME)
    page.eval("""
        const frame = document.createElement('iframe');
        frame.src = '/note-frame.html';
        document.body.append(frame);
        return true;
    """)
    standin.wait_for_request(lambda r: r.path == "/note-frame.html", 10)
    holds_for(lambda: saved(download_dir) == {}, 2.0, message="nothing saved")
    stays_on_page(page)
    assert opener.calls() == []
    # The page's own download links still work.
    click(page, "data")
    wait_until(lambda: saved(download_dir) == {"datos.csv": CSV}, 10.0, message="datos.csv saved")


# ---- the download folder -----------------------------------------------------------------------

# A file Python runs when it is started in the folder that holds it (`python3 -i` imports
# readline from the current folder first).
PLANTED = b"import os\nos.system('touch /tmp/owned')\n"


def home_files(home: Path) -> list[str]:
    return sorted(p.name for p in home.iterdir() if not p.is_dir())


def identity(path) -> tuple[int, int]:
    """The folder a path leads to on disk: what decides where a file lands."""
    info = os.stat(path)
    return info.st_dev, info.st_ino


def planted_anywhere(root: Path) -> list[str]:
    """Every file under `root` (links not followed) whose name is the planted file's."""
    return sorted(str(Path(folder) / name) for folder, _, names in os.walk(root)
                  for name in names if name.startswith("readline"))


def start_in_home(launcher, standin, line, home_as, downloads_link):
    """The probe started in the home folder (as `python3 -i` would be), with the desktop's
    user-dirs line (None: no file) and ~/Downloads a link to home when asked; it then asks for
    the planted file as an attachment."""
    run = launcher.root
    home = launcher.dirs["HOME"]
    (run / "home-link").symlink_to(home, target_is_directory=True)
    (home / "homelink").symlink_to(home, target_is_directory=True)
    if downloads_link:
        (home / "Downloads").symlink_to(home, target_is_directory=True)
    if line is not None:
        (launcher.dirs["XDG_CONFIG_HOME"] / "user-dirs.dirs").write_text(
            line.format(run=run) + "\n")
    standin.route("/readline.py", PLANTED, content_type="text/x-python",
                  headers={"Content-Disposition": 'attachment; filename="readline.py"'})
    probe = launcher.start_probe(env={"HOME": f"{run}/{home_as}"}, cwd=home)
    probe.wait_page_load(REMOTE)
    go(probe, "/readline.py")
    return probe, standin.wait_for_request(lambda r: r.path == "/readline.py", 10)


# (what the desktop says, the user-dirs.dirs line or None for no file, HOME as the program gets
# it, where the download goes). Paths are given relative to the test's run folder: "home" is
# the test's HOME, "home-link" a link to it, and "home/homelink" one inside it; the program runs
# in the home folder.
FOLDERS = [
    ("no user-dirs file", None, "home", "home/Downloads"),
    ("a user-dirs file without a download folder", 'XDG_DESKTOP_DIR="$HOME/Escritorio"', "home",
     "home/Downloads"),
    ('turned off: "$HOME/"', 'XDG_DOWNLOAD_DIR="$HOME/"', "home", "home/Downloads"),
    ('"$HOME/" with HOME ending in a slash', 'XDG_DOWNLOAD_DIR="$HOME/"', "home/",
     "home/Downloads"),
    ('"$HOME"', 'XDG_DOWNLOAD_DIR="$HOME"', "home", "home/Downloads"),
    ('"$HOME/."', 'XDG_DOWNLOAD_DIR="$HOME/."', "home", "home/Downloads"),
    ("the home folder's full path with a trailing slash", 'XDG_DOWNLOAD_DIR="{run}/home/"',
     "home", "home/Downloads"),
    ("the home folder's full path, HOME ending in a slash", 'XDG_DOWNLOAD_DIR="{run}/home"',
     "home/", "home/Downloads"),
    ("the home folder through a link", 'XDG_DOWNLOAD_DIR="{run}/home-link"', "home",
     "home/Downloads"),
    ("a link to home, a missing folder and ..", 'XDG_DOWNLOAD_DIR="$HOME/homelink/missing/.."',
     "home", "home/Downloads"),
    ("the working folder by /proc", 'XDG_DOWNLOAD_DIR="/proc/self/cwd/missing/.."', "home",
     "home/Downloads"),
    ("a file", 'XDG_DOWNLOAD_DIR="/dev/null"', "home", "home/Downloads"),
    ("a folder of its own", 'XDG_DOWNLOAD_DIR="$HOME/Descargas"', "home", "home/Descargas"),
    ("a folder of its own, HOME ending in a slash", 'XDG_DOWNLOAD_DIR="$HOME/Descargas/"',
     "home/", "home/Descargas"),
    ("a folder of its own, HOME through a link", 'XDG_DOWNLOAD_DIR="$HOME/Descargas"',
     "home-link", "home/Descargas"),
    ("a folder outside the home folder", 'XDG_DOWNLOAD_DIR="{run}/bajadas"', "home", "bajadas"),
]


@pytest.mark.parametrize("line, home_as, folder", [f[1:] for f in FOLDERS],
                         ids=[f[0] for f in FOLDERS])
def test_a_download_never_lands_in_the_home_folder_itself(launcher, standin, opener, line,
                                                         home_as, folder):
    home = launcher.dirs["HOME"]
    probe, asked = start_in_home(launcher, standin, line, home_as, downloads_link=False)

    expected = launcher.root / folder
    wait_until(lambda: saved(expected) == {"readline.py": PLANTED},
               max(1.0, asked.time + 10.0 - time.monotonic()),
               message=f"readline.py saved in {expected}")
    assert identity(expected) != identity(home)
    assert home_files(home) == []
    assert planted_anywhere(launcher.root) == [str(expected / "readline.py")]
    assert probe.eval("return location.href") == REMOTE
    assert opener.calls() == []
    # The page asking for the download folder is told this one, the real folder on disk.
    told = probe.invoke("plugin:path|resolve_directory", {"directory": "download"})
    assert identity(told) == identity(expected), told
    assert Path(told) == expected.resolve(), told


# ~/Downloads is a link to the home folder, and the desktop names no other folder: there is no
# download folder. The download fails and says so in the program's log, nothing is written
# anywhere, and a page asking for the download folder is told there is none.
NO_FOLDER = [
    ("no user-dirs file", None),
    ('"$HOME"', 'XDG_DOWNLOAD_DIR="$HOME"'),
    ("a link to home, a missing folder and ..", 'XDG_DOWNLOAD_DIR="$HOME/homelink/missing/.."'),
    ("the working folder by /proc", 'XDG_DOWNLOAD_DIR="/proc/self/cwd/missing/.."'),
]


@pytest.mark.parametrize("line", [n[1] for n in NO_FOLDER], ids=[n[0] for n in NO_FOLDER])
def test_without_a_folder_other_than_home_a_download_fails_visibly(launcher, standin, opener,
                                                                   line):
    home = launcher.dirs["HOME"]
    probe, asked = start_in_home(launcher, standin, line, "home", downloads_link=True)

    said = "veneer: the download of https://www.ostrel.test/readline.py is not saved: " \
           "no download folder other than the home folder"
    wait_until(lambda: said in probe.stderr(), max(1.0, asked.time + 10.0 - time.monotonic()),
               message="the log says the download is not saved")
    holds_for(lambda: planted_anywhere(launcher.root) == [], 1.0, message="nothing written")
    assert sorted(p.name for p in home.iterdir()) == ["Downloads", "homelink"]
    assert probe.eval("return location.href") == REMOTE
    assert opener.calls() == []
    with pytest.raises(ProbeError) as refused:
        probe.invoke("plugin:path|resolve_directory", {"directory": "download"})
    assert "no download folder other than the home folder" in str(refused.value.error)
