"""End-to-end timing of the launcher against a bare WebKitGTK program.

Runs inside tests/e2e/sandbox.sh (bench/e2e/run.sh starts it there). In one session it starts
the launcher and the bare program alternately (A B B A ...), each time in the same environment,
and measures for each run:

  start     process spawn to the start page's load-finished line (the program's own
            CLOCK_MONOTONIC stamp, the clock of time.monotonic())
  pss       total PSS of the program and every process below it (UI, web, network), read from
            /proc/<pid>/smaps_rollup once the page has loaded; taken when no other program's
            WebKit process runs on the machine (they would share the engine's pages and lower
            the figure); medians use only such runs when each program has at least three
  bridge    mean round trip of N sequential page-to-native calls, timed in the page: the
            launcher's window.__VENEER__.invoke(<command>), the bare program's raw
            webkit.messageHandlers.bare.postMessage with a reply sent at once

  flood     with --flood, then: the page moves to a page of the remote application's host
            (the stand-in) and embeds a frame of another origin that posts to whatever
            script message handlers it can reach, one shape after another: an object of
            1,000,000 members; {args: [1,000,000 small objects]}; {body, x: [1,000,000
            objects]} to what would be the download handler; an object of 3,000,000 members,
            then a 200 MiB string; ten 50 MiB strings at once. Meanwhile the page calls the
            program without pause and the harness pings the program's main loop every 20 ms
            over its channel (the reply is written on the main loop): the longest wait for a
            ping, the page's calls answered and their longest round trip, and the UI process's
            resident memory. The launcher registers no script message handler at all (its
            page's bridge is a native function that the shell's web-process extension gives the
            top frame alone), so the frame's posts find nothing; the bare program's handler is
            in every frame's world.

  notes     with --notes, the launcher only (the bare program keeps no download notes): the
            same host page clicks sixteen links with the download attribute to 150 MiB data:
            addresses, one after another; a click listener that the page adds on the window
            after the shell's cancels each click, so the shell is told of the download (its
            note) and no download or navigation follows. The UI process's resident memory
            before, at its peak and 5 s after the last click, the longest main-loop ping
            throughout, and how long each click took in the page (the note's digest is taken
            there, in the web process).

  large     with --large-call, the launcher only: window.__VENEER__.invoke("no_such",
            {objects: [1,000,000 objects {i}]}) from the product's page, timed in the page
            until it is answered; then the same call from a page the grants refuse (plain
            http on the stand-in's other port), and at once a navigation to the product's
            page, whose first small call is timed from that page's load-finished line: it
            must not wait behind the refused page's large call.

  bounds    with --bounds, the launcher only: calls at the bridge's bounds, each timed in the
            page from the call to its answer and then the page's next small call: a refused
            page's call of 20,000,000 empty objects, the product page's calls of 20,000,000
            empty objects and of 40,000,000 zeros (refused for their values), and admitted
            calls of exactly the size bound in characters of one, two and three bytes. For
            each, how far the UI process's resident memory rose above what it was before (its
            kernel-kept peak) and the longest main-loop ping.

It prints the medians of each and the ratio launcher / bare, and writes every run to a JSON
file when asked.

The stand-in remote application runs in mode "hang" by default: the start page's reachability
check then waits (8 s) in both programs alike and neither leaves the start page or shows its
window while it is measured.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import queue
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Optional

HERE = Path(__file__).resolve().parent
E2E_DIR = HERE.parent.parent / "tests" / "e2e"
sys.path.insert(0, str(E2E_DIR))

import standin as standin_module  # noqa: E402

# The test runs' settings (tests/e2e/harness.py), the same for both programs.
BENCH_ENV = {
    "NO_AT_BRIDGE": "1",
    "GSETTINGS_BACKEND": "memory",
    "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
    "LANG": "C.UTF-8",
}
DROPPED_ENV = ("LANGUAGE", "LC_ALL", "LC_MESSAGES")

LOAD_TIMEOUT = 30.0
EVAL_TIMEOUT = 60.0
STOP_TIMEOUT = 5.0

BRIDGE_SCRIPT = """
const calls = %(calls)d, warm = %(warm)d;
%(setup)s
let ok = 0, failed = 0, lastError = null;
for (let i = 0; i < warm; i++) { try { await call(); } catch (e) {} }
const start = performance.now();
for (let i = 0; i < calls; i++) {
    try { await call(); ok++; } catch (e) { failed++; lastError = String(e); }
}
const ms = performance.now() - start;
return { ms, ok, failed, lastError };
"""

LAUNCHER_CALL = """
const bridge = window.__VENEER__;
if (!bridge) return { error: "no bridge in the page" };
const call = () => bridge.invoke(%(command)s);
"""

BARE_CALL = """
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare;
if (!handler) return { error: "no message handler in the page" };
const message = { cmd: %(command)s, args: {}, options: {}, key: "00000000000000000000" };
const call = () => handler.postMessage(message);
"""


# The flood (see the module's text). The host page and the frame come from the stand-in; the
# frame is of another origin than the page (the bare host against www.), as an embedded widget
# or advertisement would be. The notes are clicked in the same host page.
FLOOD_HOST = "https://www.ostrel.test/flood-host.html"
FLOOD_FRAME = "https://ostrel.test/flood-frame.html"

FLOOD_HOST_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>flood host</title></head><body></body></html>
"""

FLOOD_FRAME_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>flood frame</title></head><body><script>
const MiB = 1 << 20;
const members = (n) => { const o = {}; for (let i = 0; i < n; i++) o["m" + i] = i; return o; };
const objects = (n) => Array.from({length: n}, (_, i) => ({i}));
// [name, handler role, whether its messages go one after another, its messages (made when
// it is sent)]
const SHAPES = [
  ["1,000,000 members", "main", false, () => [members(1000000)]],
  ["args of 1,000,000 objects", "main", false, () => [{args: objects(1000000)}]],
  ["download note with 1,000,000 objects", "download", false,
   () => [{body: "data:,x", x: objects(1000000)}]],
  ["3,000,000 members, then 200 MiB", "main", true,
   () => [members(3000000), "y".repeat(200 * MiB)]],
  ["ten 50 MiB strings", "main", false,
   () => { const s = "x".repeat(50 * MiB); return Array(10).fill(s); }],
];
addEventListener("message", async (event) => {
  if (!event.data || !event.data.handlers) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shapes = [];
  for (const [name, role, oneByOne, make] of SHAPES) {
    const start = performance.now();
    let outcome = "answered";
    try {
      const target = handlers && handlers[event.data.handlers[role]];
      const messages = make();
      if (oneByOne) {
        for (const message of messages) await target.postMessage(message);
      } else {
        await Promise.all(messages.map((message) => target.postMessage(message)));
      }
    } catch (error) {
      outcome = "refused: " + error.name;
    }
    shapes.push({name, outcome, ms: performance.now() - start});
  }
  event.source.postMessage({flooded: shapes}, "*");
});
</script></body></html>
"""

FLOOD_SCRIPT = """
%(setup)s
const frame = document.createElement("iframe");
const loaded = new Promise((resolve) => { frame.onload = resolve; });
frame.src = %(frame)s;
document.body.append(frame);
await loaded;
const flooded = new Promise((resolve) => addEventListener("message", (event) => {
  if (event.data && event.data.flooded) resolve(event.data.flooded);
}));
let flooding = true;
flooded.then(() => { flooding = false; });
frame.contentWindow.postMessage({handlers: %(handlers)s}, "*");
let ok = 0, failed = 0, worst = 0, lastError = null;
const start = performance.now();
while (flooding) {
  const before = performance.now();
  try { await call(); ok++; } catch (e) { failed++; lastError = String(e); }
  worst = Math.max(worst, performance.now() - before);
}
const ms = performance.now() - start;
const shapes = await flooded;
frame.remove();
return { ms, ok, failed, worst, lastError, shapes };
"""

# The handler names the frame aims at. The launcher has no script message handler at all: its
# names are those its handlers had before the page's bridge became a native function of the top
# frame, and the frame's posts meet a TypeError (no such handler) as a page's would.
FLOOD_HANDLERS = {"launcher": {"main": "veneer", "download": "veneerDownload"},
                  "bare": {"main": "bare", "download": "bare"}}


# The notes (see the module's text): NOTES_CLICKS links to data: addresses of NOTES_MIB MiB
# each, every one a different address, clicked one after another. The page's listener is added
# after the shell's (which the extension adds before any script of the page), so the shell has
# sent its note when the page cancels the click. Each address is dropped before the next is made.
NOTES_CLICKS = 16
NOTES_MIB = 150
NOTES_SETTLE = 1.0  # after the host page's load, before the first memory sample
NOTES_AFTER = 5.0  # after the last click, before the last memory sample

NOTES_SCRIPT = """
addEventListener("click", (event) => event.preventDefault());
const MiB = 1 << 20;
const ms = [];
for (let i = 0; i < %(clicks)d; i++) {
  const head = "data:text/plain," + String(i).padStart(2, "0");
  const link = document.createElement("a");
  link.download = "note-" + i + ".txt";
  link.href = head + "x".repeat(%(mib)d * MiB - head.length);
  document.body.append(link);
  const before = performance.now();
  link.click();
  ms.push(performance.now() - before);
  link.remove();
}
return { clicks: ms.length, ms };
"""

# The large call (see the module's text).
REMOTE_APP = "https://www.ostrel.test/?desktop=1"
REFUSED_PAGE = "http://www.ostrel.test:8080/forged.html"

LARGE_ARGS = """
const madeAt = performance.now();
const args = {objects: Array.from({length: 1000000}, (_, i) => ({i}))};
const made = performance.now();
"""

LARGE_CALL_SCRIPT = LARGE_ARGS + """
let outcome;
try { outcome = {value: await window.__VENEER__.invoke("no_such", args)}; }
catch (error) { outcome = {error: String(error)}; }
return { ms: performance.now() - made, build_ms: made - madeAt, outcome };
"""

# Sent and left unanswered: the page is left at once.
LARGE_CALL_SENT_SCRIPT = LARGE_ARGS + """
window.__VENEER__.invoke("no_such", args).catch(() => {});
return { ms: performance.now() - made };
"""

FIRST_CALL_SCRIPT = """
const before = performance.now();
let outcome;
try { outcome = {value: await window.__VENEER__.invoke("plugin:app|version")}; }
catch (error) { outcome = {error: String(error)}; }
return { ms: performance.now() - before, outcome };
"""


# The bridge's bounds (see the module's text): (name, page, command, arguments as JS).
BOUND_BYTES = 160 * 1024 * 1024
BOUND_FRAME = len('{"cmd":"plugin:window|show","args":{"pad":""},"options":{}}')
MANY_OBJECTS = "{objects: Array.from({length: 20000000}, () => ({}))}"


def bound_pad(character: str) -> str:
    count, rest = divmod(BOUND_BYTES - BOUND_FRAME, len(character.encode()))
    return f"{{pad: {json.dumps(character)}.repeat({count}) + 'x'.repeat({rest})}}"


BOUNDS_CASES = [
    ("refused page, 20 M objects", REFUSED_PAGE, MANY_OBJECTS),
    ("20 M objects", REMOTE_APP, MANY_OBJECTS),
    ("40 M zeros", REMOTE_APP, "{zeros: new Array(40000000).fill(0)}"),
    ("the bound, 1-byte characters", REMOTE_APP, bound_pad("x")),
    ("the bound, 2-byte characters", REMOTE_APP, bound_pad("ñ")),
    ("the bound, 3-byte characters", REMOTE_APP, bound_pad("漢")),
]

BOUNDS_PREPARE_SCRIPT = """
const args = (%s);
const text = '{"cmd":"plugin:window|show","args":' + JSON.stringify(args) + ',"options":{}}';
window.__bounds = args;
return new TextEncoder().encode(text).length;
"""

BOUNDS_CALL_SCRIPT = """
const call = async (cmd, args) => {
  try { return {value: await window.__VENEER__.invoke(cmd, args)}; }
  catch (error) { return {error: String(error)}; }
};
const before = performance.now();
const outcome = await call("plugin:window|show", window.__bounds);
const answered = performance.now();
window.__bounds = null;
const next = await call("plugin:app|version", {});
return {ms: answered - before, next_ms: performance.now() - answered, outcome, next};
"""


class Sampler:
    """Takes a sample every `interval` seconds on a thread of its own while the `with` block
    runs; `sample` returns False to stop early."""

    def __init__(self, interval: float):
        self.interval = interval
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def sample(self) -> bool:
        raise NotImplementedError

    def _loop(self):
        while not self._stop.is_set() and self.sample():
            self._stop.wait(self.interval)

    def __enter__(self):
        self.started = time.monotonic()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


class MainLoopPinger(Sampler):
    """Pings a program's main loop, one ping at a time, and keeps every wait for an answer."""

    def __init__(self, run: "Run", interval: float = 0.02):
        super().__init__(interval)
        self.run = run
        self.waits: list[float] = []

    def sample(self) -> bool:
        wait = self.run.ping(timeout=600)
        if wait is not None:
            self.waits.append(wait)
        return wait is not None


class RssSampler(Sampler):
    """The largest resident size of one process while it runs."""

    def __init__(self, pid: int, interval: float = 0.02):
        super().__init__(interval)
        self.pid = pid
        self.peak_kib = 0
        self.samples = 0

    def sample(self) -> bool:
        rss = rss_kib(self.pid)
        if rss is not None:
            self.peak_kib = max(self.peak_kib, rss)
            self.samples += 1
        return True


def status_kib(pid: int, field: str) -> Optional[int]:
    """A figure in kiB of the process's status (VmRSS, VmHWM, ...), or nothing."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        return None
    return None


def rss_kib(pid: int) -> Optional[int]:
    return status_kib(pid, "VmRSS")


# ---- processes -------------------------------------------------------------------------------


def children_of() -> dict[int, list[int]]:
    tree: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces and parentheses.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def process_tree(root: int) -> list[int]:
    tree = children_of()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(tree.get(pid, []))
    return found


def foreign_webkit(ours: set[int]) -> list[int]:
    """WebKit helper processes on the machine that are not this program's."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours:
            if comm(int(entry)).startswith(("WebKitWebProce", "WebKitNetworkP")):
                found.append(int(entry))
    return found


def comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def memory_kib(pid: int) -> Optional[dict]:
    """Pss, Rss and Uss (private clean + private dirty) of a process, in KiB."""
    fields = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in ("Pss", "Rss", "Private_Clean", "Private_Dirty"):
                fields[name] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        return None
    if "Pss" not in fields:
        return None
    return {"pss_kib": fields["Pss"], "rss_kib": fields.get("Rss", 0),
            "uss_kib": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)}


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    """User and system time a process has used so far."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0.0
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Run:
    """One started program with its output lines read as they come."""

    def __init__(self, name: str, argv: list[str], env: dict, logs: Path, index: int):
        self.name = name
        self.lines: "queue.Queue[dict]" = queue.Queue()
        self.stderr_path = logs / f"{name}.{index}.stderr"
        self._stderr = open(self.stderr_path, "wb")
        self.spawned = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._stderr,
                                     process_group=0)
        self._pongs = threading.Condition()
        self._pong = self._next_ping = 0
        self._writing = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._next_id = 0
        self.events: list[dict] = []

    def _read(self):
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            line["_received"] = time.monotonic()
            if "pong" in line:
                with self._pongs:
                    self._pong = line["pong"]
                    self._pongs.notify_all()
                continue
            self.lines.put(line)

    def ping(self, timeout: float) -> Optional[float]:
        """Seconds until the program's main loop answered a ping; None when it did not."""
        with self._pongs:
            self._next_ping += 1
            number = self._next_ping
        sent = time.monotonic()
        self._write({"ping": number})
        with self._pongs:
            if not self._pongs.wait_for(lambda: self._pong == number, timeout):
                return None
        return time.monotonic() - sent

    def _write(self, request: dict):
        with self._writing:
            self.proc.stdin.write((json.dumps(request) + "\n").encode())
            self.proc.stdin.flush()

    def next_line(self, deadline: float) -> dict:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError
        line = self.lines.get(timeout=remaining)
        self.events.append(line)
        return line

    def wait_event(self, predicate, timeout: float) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.next_line(deadline)
            except (TimeoutError, queue.Empty):
                raise TimeoutError(f"{self.name}: no such line within {timeout} s; "
                                   f"stderr: {self.stderr()[-2000:]}") from None
            if predicate(line):
                return line

    def eval(self, body: str, timeout: float = EVAL_TIMEOUT):
        self._next_id += 1
        self._write({"id": self._next_id, "eval": body})
        reply = self.wait_event(lambda l: l.get("id") == self._next_id, timeout)
        if not reply.get("ok"):
            raise RuntimeError(f"{self.name}: eval failed: {reply.get('error')}")
        return reply.get("value")

    def stderr(self) -> str:
        try:
            return self.stderr_path.read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        """Ends the program and every process below it, and waits until they are gone."""
        tree = process_tree(self.proc.pid)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in tree:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + STOP_TIMEOUT
            while time.monotonic() < deadline:
                self.proc.poll()
                if not any(running(pid) for pid in tree):
                    break
                time.sleep(0.02)
            else:
                continue
            break
        self.proc.wait(STOP_TIMEOUT)
        self._stderr.close()


def running(pid: int) -> bool:
    """Whether a process exists and has not ended (a zombie has ended)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


# ---- one measurement ---------------------------------------------------------------------------


def measure(kind: str, argv: list[str], env: dict, args, logs: Path, index: int,
            server=None) -> dict:
    run = Run(kind, argv, env, logs, index)
    try:
        main = run.wait_event(lambda l: l.get("event") == "main", LOAD_TIMEOUT)
        loaded = run.wait_event(
            lambda l: l.get("event") == "page-load" and l.get("kind") == "finished"
            and l.get("url", "").endswith("/index.html"), LOAD_TIMEOUT)
        result = {
            "program": kind,
            "start_s": loaded["t"] - run.spawned,
            "main_s": main["t"] - run.spawned,
        }
        # The stages of the start, each from spawn: main, setup, window, load started.
        stages = {"main": main["t"]}
        for event in run.events:
            if event.get("event") == "mark":
                stages.setdefault(event["name"], event["t"])
            elif event.get("event") == "page-load" and event.get("kind") == "started":
                stages.setdefault("load-started", event["t"])
        stages["load-finished"] = loaded["t"]
        result["stages_s"] = {name: t - run.spawned for name, t in stages.items()}
        # PSS and USS depend on who else maps the same files: while another program's WebKit
        # processes run (other test runs on this machine), the web engine's libraries are
        # shared with them and count less. Samples are taken until one finds no WebKit process
        # outside this program's tree (up to --samples of them); the figures are those of the
        # last sample, and foreign_webkit says how many such processes it saw.
        time.sleep(args.settle)
        tree = process_tree(run.proc.pid)
        cpu_start = {pid: cpu_seconds(pid) for pid in tree}
        window_start = time.monotonic()
        for attempt in range(args.samples):
            sample = {pid: memory for pid in tree if (memory := memory_kib(pid)) is not None}
            foreign = foreign_webkit(set(tree))
            if not foreign or attempt + 1 == args.samples:
                break
            time.sleep(args.sample_interval)
        # The idle CPU figure wants a window of some length.
        time.sleep(max(0.0, 0.5 - (time.monotonic() - window_start)))
        window = time.monotonic() - window_start
        processes = [{"pid": pid, "comm": comm(pid), **memory,
                      "idle_cpu_pct": (cpu_seconds(pid) - cpu_start[pid]) * 100 / window}
                     for pid, memory in sample.items()]
        result["processes"] = processes
        result["foreign_webkit"] = len(foreign)
        for key in ("pss_kib", "rss_kib", "uss_kib"):
            result[key] = sum(p[key] for p in processes)
        setup = (LAUNCHER_CALL if kind == "launcher" else BARE_CALL) % {
            "command": json.dumps(args.command)}
        cpu_before = {p["pid"]: cpu_seconds(p["pid"]) for p in processes}
        value = run.eval(BRIDGE_SCRIPT % {"calls": args.calls, "warm": args.warm,
                                          "setup": setup})
        if not isinstance(value, dict) or "ms" not in value:
            raise RuntimeError(f"{kind}: the bridge loop gave {value!r}")
        # CPU time per call of each process over the whole loop (warm-up calls included).
        for p in processes:
            p["bridge_cpu_us_per_call"] = ((cpu_seconds(p["pid"]) - cpu_before[p["pid"]]) * 1e6
                                           / (args.calls + args.warm))
        result["bridge"] = value
        result["bridge_ms_per_call"] = value["ms"] / args.calls
        late = [e for e in run.events if e.get("event") == "page-load"
                and not e.get("url", "").endswith("/index.html")]
        if late:
            raise RuntimeError(f"{kind}: left the start page while measured: {late}")
        if args.flood:
            result.update(measure_flood(run, kind, setup, server))
        if args.notes and kind == "launcher":
            result.update(measure_notes(run, server))
        if args.large_call and kind == "launcher":
            result.update(measure_large_call(run, server))
        if args.bounds and kind == "launcher":
            result.update(measure_bounds(run, server))
        return result
    finally:
        run.stop()


@contextlib.contextmanager
def serving(server):
    """The stand-in answers the pages of the measurements that leave the start page, while the
    start page's check stays unanswered."""
    server.hang_on("HEAD", "/?desktop=1")
    server.route("/flood-host.html", FLOOD_HOST_PAGE)
    server.route("/flood-frame.html", FLOOD_FRAME_PAGE)
    server.mode = "up"
    try:
        yield
    finally:
        server.mode = "hang"


def go_to(run: Run, address: str):
    """Navigates the page and waits for the load of `address` to finish; its line's stamp."""
    run.eval(f"location.href = {json.dumps(address)}; return true")
    return run.wait_event(lambda l: l.get("event") == "page-load" and l.get("kind") == "finished"
                          and l.get("url") == address, LOAD_TIMEOUT)["t"]


def worst_and_p99_ms(waits: list[float]) -> tuple[float, float]:
    if not waits:
        return float("nan"), float("nan")
    waits = sorted(waits)
    return waits[-1] * 1000, waits[int(0.99 * (len(waits) - 1))] * 1000


def measure_flood(run: Run, kind: str, setup: str, server) -> dict:
    """The main loop, the page's calls and the UI process's memory while a frame of another
    origin posts to whatever handlers it reaches."""
    with serving(server):
        go_to(run, FLOOD_HOST)
        before_kib = rss_kib(run.proc.pid) or 0
        with RssSampler(run.proc.pid) as sampler, MainLoopPinger(run) as pinger:
            value = run.eval(FLOOD_SCRIPT % {"setup": setup, "frame": json.dumps(FLOOD_FRAME),
                                             "handlers": json.dumps(FLOOD_HANDLERS[kind])},
                             timeout=900)
    if not isinstance(value, dict) or "ms" not in value:
        raise RuntimeError(f"{kind}: the flood gave {value!r}")
    worst, p99 = worst_and_p99_ms(pinger.waits)
    return {"flood": value, "flood_s": value["ms"] / 1000,
            "flood_calls": value["ok"] + value["failed"],
            "flood_worst_call_ms": value["worst"],
            "flood_pings": len(pinger.waits),
            "flood_worst_ping_ms": worst,
            "flood_p99_ping_ms": p99,
            "flood_rss_growth_kib": max(0, sampler.peak_kib - before_kib)}


def measure_notes(run: Run, server) -> dict:
    """The UI process's memory and main loop while the page clicks cancelled download links to
    large data: addresses (each click makes the shell's script send a note)."""
    with serving(server):
        go_to(run, FLOOD_HOST)
        time.sleep(NOTES_SETTLE)
        before_kib = rss_kib(run.proc.pid) or 0
        with RssSampler(run.proc.pid) as sampler, MainLoopPinger(run) as pinger:
            value = run.eval(NOTES_SCRIPT % {"clicks": NOTES_CLICKS, "mib": NOTES_MIB},
                             timeout=600)
            time.sleep(NOTES_AFTER)
            after_kib = rss_kib(run.proc.pid) or 0
        late = [e for e in run.events if e.get("event") == "page-load"
                and e.get("url") != FLOOD_HOST and e["_received"] > sampler.started]
    if not isinstance(value, dict) or value.get("clicks") != NOTES_CLICKS:
        raise RuntimeError(f"launcher: the notes gave {value!r}")
    if late:
        raise RuntimeError(f"launcher: a cancelled download link navigated: {late}")
    worst, p99 = worst_and_p99_ms(pinger.waits)
    return {"notes": value, "notes_before_mib": before_kib / 1024,
            "notes_peak_mib": sampler.peak_kib / 1024, "notes_after_mib": after_kib / 1024,
            "notes_growth_mib": (after_kib - before_kib) / 1024,
            "notes_worst_ping_ms": worst, "notes_p99_ping_ms": p99,
            "notes_pings": len(pinger.waits),
            "notes_longest_click_ms": max(value["ms"]),
            "notes_click_median_ms": statistics.median(value["ms"])}


def measure_large_call(run: Run, server) -> dict:
    """A call of a million small objects from the product's page, and from a refused page that
    the window leaves at once for the product's page, whose first call is timed from its load."""
    with serving(server):
        go_to(run, REMOTE_APP)
        with MainLoopPinger(run) as pinger:
            answered = run.eval(LARGE_CALL_SCRIPT, timeout=600)
            go_to(run, REFUSED_PAGE)
            sent = run.eval(LARGE_CALL_SENT_SCRIPT, timeout=600)
            loaded = go_to(run, REMOTE_APP)
            first = run.eval(FIRST_CALL_SCRIPT, timeout=600)
            first_answered = run.events[-1]["_received"]
    for name, value in (("large call", answered), ("refused page's large call", sent),
                        ("first call", first)):
        if not isinstance(value, dict) or "ms" not in value:
            raise RuntimeError(f"launcher: the {name} gave {value!r}")
    worst, _ = worst_and_p99_ms(pinger.waits)
    return {"large": {"answered": answered, "refused_sent": sent, "first": first},
            "large_build_ms": answered["build_ms"], "large_answer_ms": answered["ms"],
            "large_worst_ping_ms": worst,
            "large_refused_send_ms": sent["ms"],
            "large_first_call_ms": first["ms"],
            "large_first_call_from_load_ms": (first_answered - loaded) * 1000}


def measure_bounds(run: Run, server) -> dict:
    """The calls of BOUNDS_CASES, each from its page, with the UI process's memory and main loop
    meanwhile."""
    result = {}
    with serving(server):
        for name, page, args_js in BOUNDS_CASES:
            go_to(run, page)
            text_bytes = run.eval(BOUNDS_PREPARE_SCRIPT % args_js, timeout=600)
            Path(f"/proc/{run.proc.pid}/clear_refs").write_text("5")
            before_kib = rss_kib(run.proc.pid) or 0
            with MainLoopPinger(run) as pinger:
                called = run.eval(BOUNDS_CALL_SCRIPT, timeout=600)
            if not isinstance(called, dict) or "ms" not in called:
                raise RuntimeError(f"launcher: the call '{name}' gave {called!r}")
            growth_mib = ((status_kib(run.proc.pid, "VmHWM") or 0) - before_kib) / 1024
            worst, _ = worst_and_p99_ms(pinger.waits)
            result[name] = {"ms": called["ms"], "next_ms": called["next_ms"],
                            "growth_mib": growth_mib, "text_mib": text_bytes / 2**20,
                            "worst_ping_ms": worst, "outcome": called["outcome"],
                            "next": called["next"]}
    return {"bounds": result}


# ---- report ------------------------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def process_role(name: str) -> str:
    if name.startswith("WebKitWebProc"):
        return "web"
    if name.startswith("WebKitNetwork"):
        return "network"
    return "ui" if name.startswith("ostrel-bench") else name


def summarise(runs: list[dict], args) -> dict:
    by = {k: [r for r in runs if r["program"] == k] for k in ("launcher", "bare")}
    clean = {k: [r for r in v if r["foreign_webkit"] == 0] for k, v in by.items()}
    memory_from_clean = all(len(v) >= 3 for v in clean.values())
    memory_runs = clean if memory_from_clean else by
    figures = {}
    for key, scale in (("start_s", 1000.0), ("pss_kib", 1 / 1024), ("bridge_ms_per_call", 1000.0),
                       ("main_s", 1000.0), ("rss_kib", 1 / 1024), ("uss_kib", 1 / 1024)):
        source = memory_runs if key.endswith("_kib") else by
        l = median([r[key] for r in source["launcher"]])
        b = median([r[key] for r in source["bare"]])
        figures[key] = {"launcher": l * scale, "bare": b * scale, "ratio": l / b if b else None}
    per_process = {}
    bridge_cpu = {}
    idle_cpu = {}
    for kind, rs in by.items():
        names: dict[str, list[int]] = {}
        cpu: dict[str, list[float]] = {}
        idle: dict[str, list[float]] = {}
        for r in rs:
            for p in r["processes"]:
                role = process_role(p["comm"])
                if r in memory_runs[kind]:
                    names.setdefault(role, []).append(p["pss_kib"])
                cpu.setdefault(role, []).append(p.get("bridge_cpu_us_per_call", 0.0))
                idle.setdefault(role, []).append(p.get("idle_cpu_pct", 0.0))
        per_process[kind] = {n: median(v) / 1024 for n, v in names.items()}
        bridge_cpu[kind] = {n: median(v) for n, v in cpu.items()}
        idle_cpu[kind] = {n: median(v) for n, v in idle.items()}
    if args.flood:
        for key, scale in (("flood_worst_ping_ms", 1.0), ("flood_p99_ping_ms", 1.0),
                           ("flood_worst_call_ms", 1.0), ("flood_s", 1.0),
                           ("flood_rss_growth_kib", 1 / 1024)):
            figures[key] = {kind: median([r[key] for r in rs]) * scale
                            for kind, rs in by.items()}
        figures["flood_calls"] = {kind: median([r["flood_calls"] for r in rs])
                                  for kind, rs in by.items()}
        figures["flood_shapes"] = {kind: rs[-1]["flood"]["shapes"] if rs else []
                                   for kind, rs in by.items()}
    for option, keys in (("notes", NOTES_FIGURES), ("large_call", LARGE_FIGURES)):
        if getattr(args, option):
            for key in keys:
                figures[key] = median([r[key] for r in by["launcher"]])
    if args.bounds:
        figures["bounds"] = {
            name: {key: median([r["bounds"][name][key] for r in by["launcher"]])
                   for key in ("ms", "next_ms", "growth_mib", "text_mib", "worst_ping_ms")}
            | {"outcome": by["launcher"][-1]["bounds"][name]["outcome"]}
            for name, _, _ in BOUNDS_CASES}
    if args.large_call:
        figures["large_outcome"] = by["launcher"][-1]["large"]["answered"]["outcome"]
        figures["large_first_outcome"] = by["launcher"][-1]["large"]["first"]["outcome"]
    answers = {kind: {"ok": sum(r["bridge"]["ok"] for r in rs),
                      "failed": sum(r["bridge"]["failed"] for r in rs),
                      "last_error": next((r["bridge"]["lastError"] for r in rs
                                          if r["bridge"]["lastError"]), None)}
               for kind, rs in by.items()}
    stages = {}
    for kind, rs in by.items():
        names = [n for n in ("main", "builder", "context", "built", "toolkit", "setup", "window",
                             "load-started", "load-finished")
                 if all(n in r["stages_s"] for r in rs)]
        stages[kind] = {n: median([r["stages_s"][n] for r in rs]) * 1000 for n in names}
    return {"figures": figures, "per_process_mib": per_process, "answers": answers,
            "stages_ms": stages,
            "memory_runs": {k: len(v) for k, v in memory_runs.items()},
            "memory_from_clean_runs": memory_from_clean,
            "bridge_cpu_us_per_call": bridge_cpu, "idle_cpu_pct": idle_cpu,
            "runs_each": {k: len(v) for k, v in by.items()}}


# The small-call round trip costs no more than the bare program's.
GOALS = {"start_s": 1.05, "pss_kib": 1.05, "bridge_ms_per_call": 1.00}
LABELS = {
    "start_s": ("start to start page loaded", "ms"),
    "pss_kib": ("total PSS once loaded", "MiB"),
    "bridge_ms_per_call": ("bridge round trip", "us/call"),
    "main_s": ("spawn to main() (not a goal)", "ms"),
    "rss_kib": ("total RSS (not a goal)", "MiB"),
    "uss_kib": ("total USS (not a goal)", "MiB"),
    "flood_worst_ping_ms": ("longest main-loop ping in the flood", "ms"),
    "flood_p99_ping_ms": ("99th percentile main-loop ping", "ms"),
    "flood_worst_call_ms": ("longest page call in the flood", "ms"),
    "flood_s": ("the flood's length", "s"),
    "flood_calls": ("page calls answered in the flood", "calls"),
    "flood_rss_growth_kib": ("UI RSS growth in the flood", "MiB"),
}
# The window's main loop answers within this while a frame floods and while notes arrive.
FLOOD_PING_GOAL_MS = 50
# The UI process's resident memory 5 s after the last note, against before the first.
NOTES_GROWTH_GOAL_MIB = 100 * 1000 * 1000 / (1 << 20)  # 100 MB
# A call of a million small objects is answered within this.
LARGE_CALL_GOAL_MS = 5000

# Launcher-only figures: key -> (label, unit).
NOTES_FIGURES = {
    "notes_before_mib": ("UI RSS before the first click", "MiB"),
    "notes_peak_mib": ("UI RSS at its peak", "MiB"),
    "notes_after_mib": ("UI RSS 5 s after the last click", "MiB"),
    "notes_growth_mib": ("UI RSS growth, 5 s after", "MiB"),
    "notes_worst_ping_ms": ("longest main-loop ping", "ms"),
    "notes_p99_ping_ms": ("99th percentile main-loop ping", "ms"),
    "notes_click_median_ms": ("a click in the page, median", "ms"),
    "notes_longest_click_ms": ("a click in the page, longest", "ms"),
}
LARGE_FIGURES = {
    "large_build_ms": ("making the arguments in the page", "ms"),
    "large_answer_ms": ("invoke to answer, product page", "ms"),
    "large_worst_ping_ms": ("longest main-loop ping meanwhile", "ms"),
    "large_refused_send_ms": ("refused page: invoke to sent", "ms"),
    "large_first_call_ms": ("next page's first call, in page", "ms"),
    "large_first_call_from_load_ms": ("  from its load-finished", "ms"),
}


def print_report(summary: dict, args):
    print()
    bare = "bare in a GtkApplication" if args.bare_application else "bare"
    print(f"runs: {summary['runs_each']['launcher']} launcher, {summary['runs_each']['bare']} "
          f"{bare} (medians); stand-in mode {args.mode}; bridge: {args.calls} sequential calls "
          f"of {args.command!r} after {args.warm} warm-up calls")
    clean = "without" if summary["memory_from_clean_runs"] else "some with"
    print(f"memory figures from {summary['memory_runs']['launcher']} launcher and "
          f"{summary['memory_runs']['bare']} bare runs ({clean} other WebKit processes on the "
          f"machine)")
    print(f"{'figure':34} {'launcher':>12} {'bare':>12} {'ratio':>7} {'goal':>7}")
    for key in ("start_s", "pss_kib", "bridge_ms_per_call", "main_s", "rss_kib", "uss_kib"):
        f = summary["figures"][key]
        label, unit = LABELS[key]
        goal = GOALS.get(key)
        ratio = f"{f['ratio']:.3f}" if f["ratio"] is not None else "-"
        verdict = "" if goal is None else ("  met" if f["ratio"] <= goal else "  MISSED")
        print(f"{label + ' (' + unit + ')':34} {f['launcher']:12.1f} {f['bare']:12.1f} "
              f"{ratio:>7} {'<= ' + str(goal) if goal else '':>7}{verdict}")
    if args.flood:
        f = summary["figures"]
        print(f"{'flood figure':34} {'launcher':>12} {'bare':>12}")
        for key in ("flood_worst_ping_ms", "flood_p99_ping_ms", "flood_calls",
                    "flood_worst_call_ms", "flood_s", "flood_rss_growth_kib"):
            label, unit = LABELS[key]
            print(f"{label + ' (' + unit + ')':34} {f[key]['launcher']:12.1f} "
                  f"{f[key]['bare']:12.1f}")
        worst = f["flood_worst_ping_ms"]["launcher"]
        print(f"main loop under a frame's flood: launcher's longest ping {worst:.1f} ms (goal <= "
              f"{FLOOD_PING_GOAL_MS}: {'met' if worst <= FLOOD_PING_GOAL_MS else 'MISSED'})")
        for kind, shapes in f["flood_shapes"].items():
            parts = "; ".join(f"{s['name']}: {s['outcome']} after {s['ms']:.0f} ms"
                              for s in shapes)
            print(f"what the frame's posts met, {kind}: {parts}")
    f = summary["figures"]
    def launcher_figures(title: str, table: dict):
        print(title)
        for key, (label, unit) in table.items():
            print(f"  {label + ' (' + unit + ')':40} {f[key]:12.1f}")

    if args.notes:
        launcher_figures(f"download notes, launcher ({NOTES_CLICKS} cancelled clicks on "
                         f"{NOTES_MIB} MiB data: links; the bare program keeps no notes)",
                         NOTES_FIGURES)
        growth, worst = f["notes_growth_mib"], f["notes_worst_ping_ms"]
        print(f"  goals: growth <= 100 MB ({NOTES_GROWTH_GOAL_MIB:.1f} MiB): "
              f"{'met' if growth <= NOTES_GROWTH_GOAL_MIB else 'MISSED'}; longest ping <= "
              f"{FLOOD_PING_GOAL_MS} ms: {'met' if worst <= FLOOD_PING_GOAL_MS else 'MISSED'}")
    if args.large_call:
        launcher_figures("a call of 1,000,000 small objects, launcher (the bare program has no "
                         "bridge of this kind)", LARGE_FIGURES)
        answer = f["large_answer_ms"]
        print(f"  answered: {f['large_outcome']}; the next page's first call: "
              f"{f['large_first_outcome']}")
        print(f"  goal: answered within {LARGE_CALL_GOAL_MS} ms: "
              f"{'met' if answer <= LARGE_CALL_GOAL_MS else 'MISSED'}")
    if args.bounds:
        print("calls at the bridge's bounds, launcher (medians; growth: the UI process's peak "
              "over its resident memory before)")
        print(f"  {'call':30} {'answer ms':>10} {'next ms':>8} {'growth MiB':>11} "
              f"{'goal MiB':>9} {'ping ms':>8}  answer")
        for name, row in f["bounds"].items():
            goal = 2 * row["text_mib"] + 128
            answer = row["outcome"].get("error", row["outcome"].get("value"))
            print(f"  {name:30} {row['ms']:10.0f} {row['next_ms']:8.1f} {row['growth_mib']:11.1f} "
                  f"{goal:9.0f} {row['worst_ping_ms']:8.1f}  {answer}")
    for kind, stages in summary["stages_ms"].items():
        parts = ", ".join(f"{n} {v:.1f}" for n, v in stages.items())
        print(f"start stages from spawn, {kind} (ms, medians): {parts}")
    for kind, names in summary["per_process_mib"].items():
        parts = ", ".join(f"{n} {v:.1f}" for n, v in sorted(names.items()))
        print(f"PSS by process, {kind} (MiB): {parts}")
    for kind, roles in summary["bridge_cpu_us_per_call"].items():
        parts = ", ".join(f"{n} {v:.1f}" for n, v in sorted(roles.items()))
        print(f"CPU per bridge call, {kind} (us): {parts}")
    for kind, roles in summary["idle_cpu_pct"].items():
        parts = ", ".join(f"{n} {v:.1f}" for n, v in sorted(roles.items()))
        print(f"CPU while idle on the start page, {kind} (%): {parts}")
    for kind, a in summary["answers"].items():
        extra = f" (last error: {a['last_error']})" if a["last_error"] else ""
        print(f"bridge answers, {kind}: {a['ok']} resolved, {a['failed']} rejected{extra}")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launcher", required=True, help="ostrel-bench-launcher")
    parser.add_argument("--bare", required=True, help="ostrel-bench-bare")
    parser.add_argument("--page", required=True, help="the test build's start page")
    parser.add_argument("--runs", type=int, default=20, help="measured runs of each program")
    parser.add_argument("--warmup-runs", type=int, default=1,
                        help="unmeasured runs of each program first")
    parser.add_argument("--mode", choices=("hang", "down", "up"), default="hang",
                        help="the stand-in's mode")
    parser.add_argument("--settle", type=float, default=0.5,
                        help="seconds between load-finished and the first memory sample")
    parser.add_argument("--samples", type=int, default=10,
                        help="memory samples per run at most, until no other program's WebKit "
                             "process runs")
    parser.add_argument("--sample-interval", type=float, default=0.2)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--warm", type=int, default=100, help="warm-up bridge calls per run")
    parser.add_argument("--command", default="plugin:app|version")
    parser.add_argument("--flood", action="store_true",
                        help="also measure the main loop, the page's calls and the UI "
                             "process's memory while a frame of another origin posts to "
                             "whatever message handlers it can reach")
    parser.add_argument("--notes", action="store_true",
                        help="also measure (launcher only) the UI process's memory and main "
                             "loop while the page clicks sixteen cancelled download links to "
                             "150 MiB data: addresses")
    parser.add_argument("--large-call", action="store_true",
                        help="also time (launcher only) a call of 1,000,000 small objects, and "
                             "the next page's first call after a refused page made one")
    parser.add_argument("--bounds", action="store_true",
                        help="also time (launcher only) calls at the bridge's bounds, with the UI "
                             "process's memory and main loop meanwhile")
    parser.add_argument("--compositing", action="store_true",
                        help="leave WebKit's compositing mode on (both programs)")
    parser.add_argument("--bare-application", metavar="ID",
                        help="run the bare program inside a GtkApplication with this id, to "
                             "tell the application machinery's cost from the rest")
    parser.add_argument("--json", type=Path, help="write every run and the summary here")
    args = parser.parse_args(argv)
    if not os.environ.get("E2E_SANDBOX"):
        print("measure.py: run it through bench/e2e/run.sh (it needs the test sandbox)",
              file=sys.stderr)
        return 2
    if (args.flood or args.notes or args.large_call or args.bounds) and args.mode != "hang":
        print("measure.py: --flood, --notes, --large-call and --bounds need the stand-in's mode "
              "hang",
              file=sys.stderr)
        return 2
    if not 1 <= args.runs <= 200 or not 1 <= args.calls <= 100000:
        print("measure.py: --runs is 1..200, --calls 1..100000", file=sys.stderr)
        return 2

    base = Path(os.environ["E2E_TMP"]) / "bench"
    logs = base / "logs"
    logs.mkdir(parents=True, exist_ok=True)
    # Both programs keep their web data in folders that persist across their runs, as a user's
    # do; the unmeasured first runs create them.
    env = dict(os.environ)
    for name in DROPPED_ENV:
        env.pop(name, None)
    env.update(BENCH_ENV)
    if args.compositing:
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)

    server = None
    if args.mode != "down":
        server = standin_module.StandIn(os.environ["E2E_SERVER_CERT"],
                                        os.environ["E2E_SERVER_KEY"]).start(args.mode)
    programs = {"launcher": [args.launcher], "bare": [args.bare, args.page]}
    if args.bare_application:
        programs["bare"] += ["--application", args.bare_application]
    runs: list[dict] = []
    started = time.monotonic()
    try:
        for i in range(args.warmup_runs):
            for kind in ("launcher", "bare"):
                measure(kind, programs[kind], env, args, logs, -1 - i, server)
        for i in range(args.runs):
            # A B B A: drift over the session weighs on both alike.
            order = ("launcher", "bare") if i % 2 == 0 else ("bare", "launcher")
            for kind in order:
                result = measure(kind, programs[kind], env, args, logs, i, server)
                runs.append(result)
                print(f"run {i + 1:2}/{args.runs} {kind:8} start {result['start_s'] * 1000:7.1f} ms"
                      f"  pss {result['pss_kib'] / 1024:7.1f} MiB  bridge "
                      f"{result['bridge_ms_per_call'] * 1000:6.1f} us/call"
                      f"  other WebKit processes {result['foreign_webkit']}", flush=True)
                if "flood_s" in result:
                    print(f"         flood {result['flood_s']:.1f} s, longest ping "
                          f"{result['flood_worst_ping_ms']:.1f} ms", flush=True)
                if "notes_growth_mib" in result:
                    print(f"         notes: UI RSS {result['notes_before_mib']:.1f} -> peak "
                          f"{result['notes_peak_mib']:.1f} -> {result['notes_after_mib']:.1f} "
                          f"MiB 5 s after, longest ping {result['notes_worst_ping_ms']:.1f} ms",
                          flush=True)
                if "large_answer_ms" in result:
                    print(f"         large call answered after {result['large_answer_ms']:.0f} "
                          f"ms; next page's first call {result['large_first_call_ms']:.1f} ms "
                          f"({result['large_first_call_from_load_ms']:.1f} ms from its load)",
                          flush=True)
    finally:
        if server is not None:
            server.stop()
    summary = summarise(runs, args)
    summary["seconds"] = time.monotonic() - started
    print_report(summary, args)
    if args.json:
        args.json.write_text(json.dumps({"args": {k: str(v) for k, v in vars(args).items()},
                                         "summary": summary, "runs": runs}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
