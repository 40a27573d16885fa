"""The desktop web-shell checklist, item by item, against the real window: navigation limited by
the parsed host; no second window, whatever a page asks; the system opener only for mailto, tel,
http and https addresses and never through a shell; the bridge only in the top frame; the start
page's content security policy enforced; and the invoke key nowhere a page or a log can show
it."""

from __future__ import annotations

import json
import re
import time
from pathlib import Path

import pytest

import xwindows
from harness import holds_for, wait_until

REMOTE = "https://www.ostrel.test/?desktop=1"
START_PAGE = "veneer://localhost/index.html"

# ---- helpers ---------------------------------------------------------------------------------

# The setup the window hands to its web-process extension, serialised by GLib in a block of its
# own: the key and its closing NUL, padding to 8 bytes, the size bound (160 MiB) as a
# little-endian 64-bit number, then the page scripts, the first of which opens with a comment.
_KEY_IN_SETUP = re.compile(
    rb'\x00([0-9A-Za-z.\-:+=^!/*?&<>()\[\]{}@%$#]{20})\x00{7}\x0a\x00{4}//')


def invoke_key_of(pid: int) -> str:
    """This run's invoke key, read out of the program's memory (the test runs as root): the
    program never prints it, and a test of where it must not appear has to know it."""
    found: set[bytes] = set()
    maps = Path(f"/proc/{pid}/maps").read_text().splitlines()
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as memory:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if not fields[1].startswith("r") or end - start > 512 << 20:
                continue
            if len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]"):
                continue
            try:
                memory.seek(start)
                found.update(m.group(1) for m in _KEY_IN_SETUP.finditer(memory.read(end - start)))
            except (OSError, ValueError, OverflowError):
                continue
    assert len(found) == 1, f"expected one invoke key in the program's memory, found {found}"
    return found.pop().decode()


def viewable_windows(program) -> list:
    shown = []
    for window in program.windows():
        try:
            if window.is_viewable():
                shown.append(window)
        except RuntimeError:
            continue
    return shown


def invoke(program, cmd: str, args: dict):
    return program.eval(
        f"try {{ return {{value: await window.__VENEER__.invoke({json.dumps(cmd)}, "
        f"{json.dumps(args)})}}; }} catch (error) {{ return {{error: String(error)}}; }}")


@pytest.fixture
def remote(launcher, standin):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    return probe


def go(program, address: str):
    mark = program.mark()
    program.eval(f"location.href = {json.dumps(address)}; return true")
    program.wait_page_load(address, after=mark)


# ---- navigation limited by the parsed host ---------------------------------------------------

# (address the page goes to, where the window ends up: None = it stays on the remote page,
#  what the system opener receives: None = nothing)
NAVIGATIONS = [
    ("https://WWW.OSTREL.TEST/forged.html", "https://www.ostrel.test/forged.html", None),
    ("https://ostrel.test/forged.html", "https://ostrel.test/forged.html", None),
    ("http://www.ostrel.test:8080/forged.html", "http://www.ostrel.test:8080/forged.html", None),
    ("https://www.ostrel.test.evil.example/", None, "https://www.ostrel.test.evil.example/"),
    ("https://www.ostrel.test@evil.example/", None, "https://www.ostrel.test@evil.example/"),
    ("https://evil.example/?https://www.ostrel.test/", None,
     "https://evil.example/?https://www.ostrel.test/"),
    ("https://evil.example/#www.ostrel.test", None, "https://evil.example/#www.ostrel.test"),
    ("https://app.ostrel.test/", None, "https://app.ostrel.test/"),
    ("https://ostrel.test.evil.example/www.ostrel.test", None,
     "https://ostrel.test.evil.example/www.ostrel.test"),
    ("mailto:hola@ostrel.test", None, "mailto:hola@ostrel.test"),
    # The engine hands a lone "%" over as it stands: such addresses still meet the rule.
    ("https://www.ostrel.test/forged.html?q=100%", "https://www.ostrel.test/forged.html?q=100%",
     None),
    ("https://other.example/50%-off", None, "https://other.example/50%-off"),
    ("mailto:a@b.c?subject=50%", None, "mailto:a@b.c?subject=50%"),
    # A backslash ends the authority of a web address: the host is the one before it.
    ("https://evil.example\\@ostrel.test/", None, "https://evil.example/@ostrel.test/"),
    ("tel:+34600000000", None, None),
    ("file:///etc/passwd", None, None),
    ("data:text/html,<p>x</p>", None, None),
    ("javascript:void(0)", None, None),
]


@pytest.mark.parametrize("address, lands_on, opened", NAVIGATIONS,
                         ids=[n[0][:48] for n in NAVIGATIONS])
def test_navigation_is_kept_to_the_parsed_allowed_hosts(remote, opener, address, lands_on,
                                                        opened):
    mark = remote.mark()
    remote.eval(f"location.href = {json.dumps(address)}; return true")
    if lands_on:
        remote.wait_page_load(lands_on, after=mark)
        assert remote.eval("return location.href") == lands_on
    else:
        time.sleep(1.0)
        assert remote.eval("return location.href") == REMOTE
    if opened:
        assert opener.wait_for_calls(1) == [[opened]]
    else:
        holds_for(lambda: opener.calls() == [], 0.5, message="the opener stays unused")


# ---- no second window ------------------------------------------------------------------------

# What the page does when the user clicks anywhere in it (a real click, so that the web view
# treats it as the user's gesture), and what the system opener receives: None = nothing.
# window.open asks the shell for a new web view, which it never gives: the call returns null and
# no navigation policy is asked, so nothing reaches the opener either.
NEW_WINDOWS = [
    ("window.open of the product's host", "window.open('https://www.ostrel.test/forged.html')",
     None),
    ("window.open of another site", "window.open('https://evil.example/popup')", None),
    ("window.open of nothing", "window.open()", None),
    ("a link with target _blank", "link.click()", "https://evil.example/blank"),
    ("a form with target _blank", "form.submit()", None),
]

CLICK_TARGET = """
const link = document.createElement('a');
link.href = 'https://evil.example/blank';
link.target = '_blank';
link.textContent = 'link';
const form = document.createElement('form');
form.action = 'https://www.ostrel.test/forged.html';
form.target = '_blank';
const cover = document.createElement('button');
cover.style = 'position: fixed; inset: 0; width: 100%%; height: 100%%; z-index: 2147483647';
window.clicked = 0;
cover.onclick = () => { window.clicked++; window.opened = %s; };
document.body.append(link, form, cover);
return true;
"""


@pytest.mark.parametrize("action, opened", [c[1:] for c in NEW_WINDOWS],
                         ids=[c[0] for c in NEW_WINDOWS])
def test_a_page_never_opens_a_second_window(remote, opener, action, opened):
    window = wait_until(lambda: viewable_windows(remote) and viewable_windows(remote)[0], 5,
                        message="the main window shown")
    assert remote.eval(CLICK_TARGET % action) is True
    x, y = window.geometry().centre
    # (Without --sync: it waits for a pointer move that never comes when the pointer is there.)
    xwindows.xdotool("mousemove", str(int(x)), str(int(y)), "click", "1")
    wait_until(lambda: remote.eval("return window.clicked") == 1, 5, message="the click")
    assert remote.eval("return window.opened ?? null") is None  # window.open gave no window
    if opened:
        assert opener.wait_for_calls(1) == [[opened]]
    holds_for(lambda: len(viewable_windows(remote)) == 1, 1.5,
              message="one window and no other")
    assert remote.eval("return location.href") == REMOTE
    assert opener.calls() == ([[opened]] if opened else [])


# ---- the system opener: four kinds of address, never a shell ---------------------------------

OPENED = [
    "mailto:hola@ostrel.test?subject=Factura%201",
    "tel:+34600000000",
    "http://example.org/",
    "https://example.org/a b;c|d&e$(f)`g`'h\"i",
    "https://example.org/; touch /tmp/opened-through-a-shell",
]
REFUSED = [
    "file:///etc/passwd",
    "javascript:alert(1)",
    "ftp://example.org/",
    "smb://example.org/share",
    "data:text/html,x",
    "/etc/passwd",
    "$(touch /tmp/opened-through-a-shell)",
    " https://example.org/",
    "HTTPS://example.org/",
]


def test_open_url_starts_the_opener_for_the_four_kinds_with_the_address_as_one_argument(
        remote, opener):
    marker = Path("/tmp/opened-through-a-shell")
    marker.unlink(missing_ok=True)
    for number, address in enumerate(OPENED, start=1):
        assert invoke(remote, "plugin:opener|open_url", {"url": address}) == {"value": None}
        calls = opener.wait_for_calls(number)
        assert calls[-1] == [address], calls
    details = opener.details()
    assert [d["argv"] for d in details] == [[a] for a in OPENED]
    # Started detached in a session of its own, not as a shell's child.
    assert all(d["sid"] == d["pid"] for d in details), details
    assert not marker.exists()


def test_open_url_refuses_every_other_address(remote, opener):
    wrong = []
    for address in REFUSED:
        answer = invoke(remote, "plugin:opener|open_url", {"url": address})
        if answer != {"error": f"Not allowed to open url {address}"}:
            wrong.append(f"{address!r}: {answer!r}")
    assert not wrong, "\n".join(wrong)
    holds_for(lambda: opener.calls() == [], 0.5, message="the opener stays unused")
    assert not Path("/tmp/opened-through-a-shell").exists()


# ---- the bridge only in the top frame --------------------------------------------------------


@pytest.mark.parametrize("page", [REMOTE, START_PAGE])
def test_sub_frames_get_no_bridge_object(launcher, standin, page):
    if page == START_PAGE:
        standin.mode = "hang"  # the start page stays, checking
    probe = launcher.start_probe()
    probe.wait_page_load(page)
    assert probe.eval("return typeof window.__VENEER__.invoke") == "function"
    # A frame of the page's own origin, which the page can look into, and one inside it.
    frames = probe.eval("""
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const inner = frame.contentDocument.createElement('iframe');
      frame.contentDocument.body.append(inner);
      await new Promise((resolve) => setTimeout(resolve, 200));
      return [frame.contentWindow, inner.contentWindow].map((w) => [
        '__VENEER__' in w, Object.getOwnPropertyNames(w).filter((n) => /veneer/i.test(n))]);
    """)
    assert frames == [[False, []], [False, []]]


# ---- the start page's content security policy ------------------------------------------------

INJECTIONS = [
    ("an inline script",
     "const s = document.createElement('script'); s.textContent = 'window.ran = true';"
     "document.head.append(s);"),
    ("an inline event handler",
     "document.body.insertAdjacentHTML('beforeend',"
     " '<img src=\"data:,x\" onerror=\"window.ran = true\">');"),
    ("a script of the remote host",
     "const s = document.createElement('script'); s.src = 'https://www.ostrel.test/x.js';"
     "document.head.append(s);"),
    ("a javascript: address",
     "const a = document.createElement('a'); a.href = 'javascript:window.ran = true';"
     "document.body.append(a); a.click();"),
    ("eval", "try { eval('window.ran = true'); } catch (e) {}"),
]


@pytest.mark.parametrize("script", [i[1] for i in INJECTIONS], ids=[i[0] for i in INJECTIONS])
def test_the_start_pages_policy_blocks_an_injected_script(launcher, standin, script):
    standin.mode = "hang"  # the start page stays, checking
    probe = launcher.start_probe()
    probe.wait_page_load(START_PAGE)
    seen = probe.eval(f"""
      window.ran = false;
      const violations = [];
      document.addEventListener('securitypolicyviolation',
                                (e) => violations.push(e.effectiveDirective));
      {script}
      await new Promise((resolve) => setTimeout(resolve, 300));
      return {{ran: window.ran, violations}};
    """)
    assert seen["ran"] is False
    assert seen["violations"] and all(v.startswith("script-src") for v in seen["violations"])


# ---- the invoke key: not in logs, not where a page can read it -------------------------------

# A session of calls of every kind, made by the remote page itself: granted, refused, unknown,
# raw messages with made-up keys, a callback and a command's failure.
SESSION_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>session</title></head><body>
<script>
  (async () => {
    const bridge = window.__VENEER__;
    // What a page may try instead of the native function it cannot reach: a script message
    // handler of the shell's name, of which there is none (the call throws).
    const post = (message) => window.webkit.messageHandlers.veneer.postMessage(message);
    const calls = [
      () => bridge.invoke("plugin:window|show"),
      () => bridge.invoke("plugin:window|set_focus"),
      () => bridge.invoke("plugin:app|version"),
      () => bridge.invoke("plugin:window|close"),
      () => bridge.invoke("no_such", {a: 1}),
      () => bridge.invoke("plugin:opener|open_url", {url: "file:///etc/passwd"}),
      () => bridge.invoke("plugin:window|set_size", {size: "big"}),
      () => post('{"cmd":"plugin:window|show","key":"0123456789abcdefghij"}'),
      () => post({cmd: "plugin:window|show", key: "0123456789abcdefghij"}),
    ];
    let answered = 0;
    for (let round = 0; round < 20; ++round) {
      for (const call of calls) {
        try { await call(); } catch (error) {}
        answered++;
      }
    }
    await fetch("/__report", {method: "POST", body: JSON.stringify({page: "session", answered})});
  })();
</script></body></html>
"""


def test_the_key_is_in_no_log_of_a_session_of_calls(launcher, standin):
    standin.route("/", SESSION_PAGE)
    program = launcher.start_ostrel()
    report = standin.wait_for_report(
        lambda r: isinstance(r.body, dict) and r.body.get("page") == "session", 20)
    assert report.body["answered"] == 180
    key = invoke_key_of(program.pid)
    assert program.alive()
    program.terminate()
    logs = program.stdout() + program.stderr()
    assert key not in logs


# What the page itself can reach: the bridge object's own properties (enumerable or not, symbols
# too) and their descriptors, the source of every function on it, the document, the window's own
# string values, the resources the page loaded, and what page hooks see while a call is made.
PAGE_VIEW = """
const texts = [];
const bridge = window.__VENEER__;
for (const name of Reflect.ownKeys(bridge)) {
  const descriptor = Object.getOwnPropertyDescriptor(bridge, name);
  texts.push(String(name));
  for (const part of ["value", "get", "set"]) {
    const item = descriptor[part];
    if (typeof item === "function") texts.push(Function.prototype.toString.call(item));
    else if (item !== undefined) texts.push(String(item));
  }
}
texts.push(Function.prototype.toString.call(bridge.invoke));
texts.push(String(Object.getOwnPropertyNames(bridge.invoke)
  .map((name) => name + "=" + String(bridge.invoke[name]))));
texts.push(document.documentElement.outerHTML);
for (const name of Object.getOwnPropertyNames(window)) {
  try {
    const value = window[name];
    if (typeof value === "string") texts.push(value);
  } catch (error) {}
}
texts.push(JSON.stringify(performance.getEntries().map((e) => e.name)));
texts.push(document.cookie, JSON.stringify(Object.entries(localStorage)),
           JSON.stringify(Object.entries(sessionStorage)));

// Hooks a page can set before it calls: they must never be handed the message.
const seen = [];
Object.defineProperty(Object.prototype, "toJSON", {configurable: true, writable: true,
  value: function (name) {
    for (const field of Object.getOwnPropertyNames(this)) {
      seen.push(field + "=" + String(this[field]));
    }
    return this;
  }});
Object.defineProperty(String.prototype, "toJSON", {configurable: true, writable: true,
  value: function (name) { seen.push(String(this)); return String(this); }});
Object.defineProperty(Object.prototype, "key", {configurable: true,
  set(value) { seen.push(String(value)); }, get() { return undefined; }});
const args = {get probe() { seen.push(new Error().stack || ""); return 1; }};
// Every event made while the call travels.
const record = (event) => seen.push(event.type + "=" + String(event.detail));
const dispatch = EventTarget.prototype.dispatchEvent;
EventTarget.prototype.dispatchEvent = function (event) {
  record(event);
  return dispatch.call(this, event);
};
const Custom = window.CustomEvent;
window.CustomEvent = function (type, init) { seen.push(type + ":" + JSON.stringify(init)); return new Custom(type, init); };
seen.push(typeof window.webkit, String(window.webkit && Object.keys(window.webkit)),
          String(window.webkit && window.webkit.messageHandlers &&
                 Object.getOwnPropertyNames(window.webkit.messageHandlers)));
try { await bridge.invoke("no_such", args); } catch (error) { seen.push(String(error)); }
try { await bridge.invoke("plugin:app|version"); } catch (error) { seen.push(String(error)); }
EventTarget.prototype.dispatchEvent = dispatch;
window.CustomEvent = Custom;
delete Object.prototype.toJSON;
delete String.prototype.toJSON;
delete Object.prototype.key;
texts.push(...seen);
return texts;
"""


@pytest.mark.parametrize("page", [REMOTE, START_PAGE])
def test_the_key_is_nowhere_a_page_can_read(launcher, standin, page):
    if page == START_PAGE:
        standin.mode = "hang"
    probe = launcher.start_probe()
    probe.wait_page_load(page)
    key = invoke_key_of(probe.pid)
    texts = probe.eval(PAGE_VIEW, timeout=20)
    assert len(texts) > 10
    leaks = [text[:300] for text in texts if key in text]
    assert not leaks, f"the invoke key shows in what the page can read: {leaks}"
    # The calls were made and answered with the hooks above in their way.
    assert "Command no_such not found" in texts, texts[-12:]
    # The key read out of memory is the real one: with it a raw message reaches routing (sent as
    # the shell's web-process extension sends a call, which no page script can).
    assert probe.raw_post(f"{{cmd: 'no_such', key: {json.dumps(key)}}}") == {
        "ok": False, "error": "Command no_such not found"}


# Errors and refusals a page can provoke on the bridge's path: texts over the size bound (in
# characters, and in UTF-8 bytes only), near and beyond the engine's longest string, values JSON
# cannot write. The page watches everything it is handed meanwhile: rejections, uncaught errors
# and every promise its hooks see.
PROVOKED = """
const seen = [];
addEventListener("unhandledrejection", (event) => seen.push(event.reason, event.promise));
addEventListener("error", (event) => seen.push(event.error));
const then = Promise.prototype.then;
Promise.prototype.then = function (...handlers) {
  seen.push(this, ...handlers);
  return then.apply(this, handlers);
};
const bridge = window.__VENEER__;
const MiB = 1024 * 1024;
const attempts = {
  "over the bound": () => bridge.invoke("no_such", {s: "x".repeat(160 * MiB)}),
  "over the bound in UTF-8 only": () => bridge.invoke("no_such", {s: "\\u20ac".repeat(60 * MiB)}),
  "near the longest string": () => bridge.invoke("no_such", {s: "x".repeat(2 ** 31 - 64)}),
  "beyond the longest string": () => {
    const half = "x".repeat(2 ** 30);
    return bridge.invoke("no_such", {a: half, b: half});
  },
  "a cycle": () => { const o = {}; o.o = o; return bridge.invoke("no_such", o); },
  "a throwing toJSON": () => bridge.invoke("no_such", {toJSON() { throw new Error("own"); }}),
  "a BigInt": () => bridge.invoke("no_such", {n: 1n}),
  // What the engine's JSON writes for a string cut in the middle of a surrogate pair.
  "a lone surrogate": () => bridge.invoke("plugin:window|show", {s: "a\\ud800"}),
};
const outcomes = {};
for (const [name, attempt] of Object.entries(attempts)) {
  try {
    seen.push(await attempt());
    outcomes[name] = "answered";
  } catch (error) {
    seen.push(error);
    outcomes[name] = String(error).slice(0, 120);
  }
}
await new Promise((resolve) => setTimeout(resolve, 200));
Promise.prototype.then = then;

// Everything reachable from what the page was handed: strings are collected, and every object
// must be of the page's own realm (its prototypes end at this window's Object.prototype).
const texts = [], foreign = [];
const visited = new Set();
const walk = (value, path, depth) => {
  if (typeof value === "string") { texts.push(value.length > 4096 ? value.slice(0, 4096) : value); return; }
  if ((typeof value !== "object" && typeof value !== "function") || value === null) return;
  if (visited.has(value) || depth > 6) return;
  visited.add(value);
  let proto = value, own = false;
  for (let i = 0; i < 100 && proto !== null; ++i) {
    if (proto === Object.prototype) { own = true; break; }
    proto = Object.getPrototypeOf(proto);
  }
  if (!own) foreign.push(path);
  if (typeof value === "function") texts.push(Function.prototype.toString.call(value));
  for (const name of Reflect.ownKeys(value)) {
    const descriptor = Object.getOwnPropertyDescriptor(value, name);
    if (descriptor === undefined) continue;
    for (const part of ["value", "get", "set"]) walk(descriptor[part], path + "." + String(name), depth + 1);
  }
};
seen.forEach((value, i) => walk(value, "seen" + i, 0));
return {outcomes, texts, foreign, count: seen.length};
"""


def test_provoked_errors_on_the_bridges_path_hand_the_page_nothing_of_the_shell(launcher, standin):
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    key = invoke_key_of(probe.pid)
    report = probe.eval(PROVOKED, timeout=240)
    outcomes = report["outcomes"]
    too_large = "invalid bridge message: larger than 160 MiB"
    assert outcomes["over the bound"] == too_large
    assert outcomes["over the bound in UTF-8 only"] == too_large
    for name in ("near the longest string", "beyond the longest string"):
        assert outcomes[name] in (too_large,) or outcomes[name].startswith("RangeError"), outcomes
    assert outcomes["a cycle"].startswith("TypeError"), outcomes
    assert outcomes["a throwing toJSON"] == "Error: own"
    assert outcomes["a BigInt"].startswith("TypeError"), outcomes
    assert outcomes["a lone surrogate"] == ("invalid bridge message: a lone surrogate \\uD800 "
                                            "(text must be whole characters) at byte 42")
    assert report["count"] > len(outcomes)
    assert report["foreign"] == []
    leaks = [text[:200] for text in report["texts"] if key in text]
    assert not leaks, f"the invoke key shows in what the page was handed: {leaks}"
    assert probe.alive()
    assert probe.invoke("plugin:window|show") is None
