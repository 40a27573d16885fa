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

  flood     with --flood, then: the same round trip (--flood-calls of them) while a sub-frame of
            the page posts messages without a key to the program's handler, over and over: ten
            50 MiB strings at once, then one 200 MiB string; and the UI process's resident memory
            during the flood (sampled every 20 ms) against its figure just before. The bare
            program answers the same flood at once without reading it, which is what the web
            engine itself spends carrying it.
  members   with --flood-members, then: how long one key-less object of 3,000,000 members takes
            to be answered. The engine spends tens of seconds of both processes carrying it (in
            the UI process, building the object that the handler receives), so it is timed alone
            and not in the flood.

It prints the medians of each and the ratio launcher / bare, and writes every run to a JSON
file when asked.

The stand-in remote application runs in mode "hang" by default: the start page's reachability
check then waits (8 s) in both programs alike and neither leaves the start page or shows its
window while it is measured.
"""

from __future__ import annotations

import argparse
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


# The flood: a sub-frame of the page posts key-less messages to the program's handler, each
# round ten 50 MiB strings at once, then one 200 MiB string, each round once the last is
# answered, until the timed calls of the page are done. At most 500 MiB of messages are in
# flight at once.
FLOOD_IN_FLIGHT_MIB = 500

FLOOD_SCRIPT = """
const calls = %(calls)d;
%(setup)s
const frame = document.createElement("iframe");
document.body.append(frame);
const target = frame.contentWindow.webkit.messageHandlers[%(handler)s];
const MiB = 1 << 20;
const string50 = "x".repeat(50 * MiB), string200 = "y".repeat(200 * MiB);
let stop = false, posted = 0, answered = 0, rounds = 0;
let firstAnswer;
const answeredOnce = new Promise((resolve) => { firstAnswer = resolve; });
const send = (message) => {
  posted++;
  const done = () => { answered++; firstAnswer(); };
  return target.postMessage(message).then(done, done);
};
const flood = (async () => {
  while (!stop) {
    await Promise.all(Array.from({length: 10},
                                 () => send({cmd: "plugin:window|show", args: {blob: string50}})));
    if (stop) break;
    await send({cmd: "plugin:window|show", args: {blob: string200}});
    rounds++;
  }
})();
await answeredOnce;
let ok = 0, failed = 0, lastError = null;
const start = performance.now();
for (let i = 0; i < calls; i++) {
    try { await call(); ok++; } catch (e) { failed++; lastError = String(e); }
}
const ms = performance.now() - start;
stop = true;
await flood;
frame.remove();
return { ms, ok, failed, lastError, posted, answered, rounds };
"""


MEMBERS_SCRIPT = """
const frame = document.createElement("iframe");
document.body.append(frame);
const target = frame.contentWindow.webkit.messageHandlers[%(handler)s];
const members = {};
for (let i = 0; i < 3000000; i++) members["m" + i] = i;
const start = performance.now();
const answer = await target.postMessage({cmd: "plugin:window|show", args: members});
const ms = performance.now() - start;
frame.remove();
return { ms, answer };
"""


class RssSampler:
    """The largest resident size of one process while it runs, sampled on a thread."""

    def __init__(self, pid: int, interval: float = 0.02):
        self.pid, self.interval = pid, interval
        self.peak_kib = 0
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while not self._stop.is_set():
            rss = rss_kib(self.pid)
            if rss is not None:
                self.peak_kib = max(self.peak_kib, rss)
                self.samples += 1
            self._stop.wait(self.interval)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def rss_kib(pid: int) -> Optional[int]:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        return None
    return None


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
            self.lines.put(line)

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
        request = {"id": self._next_id, "eval": body}
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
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


def measure(kind: str, argv: list[str], env: dict, args, logs: Path, index: int) -> dict:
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
        if args.flood:
            result.update(measure_flood(run, kind, setup, args))
        late = [e for e in run.events if e.get("event") == "page-load"
                and not e.get("url", "").endswith("/index.html")]
        if late:
            raise RuntimeError(f"{kind}: left the start page while measured: {late}")
        return result
    finally:
        run.stop()


def measure_flood(run: Run, kind: str, setup: str, args) -> dict:
    """The round trip while a sub-frame floods the handler, and the UI process's memory."""
    handler = json.dumps("veneer" if kind == "launcher" else "bare")
    before_kib = rss_kib(run.proc.pid) or 0
    with RssSampler(run.proc.pid) as sampler:
        value = run.eval(FLOOD_SCRIPT % {"calls": args.flood_calls, "setup": setup,
                                         "handler": handler}, timeout=600)
    if not isinstance(value, dict) or "ms" not in value:
        raise RuntimeError(f"{kind}: the flood gave {value!r}")
    result = {"flood": value, "flood_ms_per_call": value["ms"] / args.flood_calls,
              "flood_rss_before_kib": before_kib, "flood_rss_peak_kib": sampler.peak_kib,
              "flood_rss_growth_kib": max(0, sampler.peak_kib - before_kib)}
    if args.flood_members:
        members = run.eval(MEMBERS_SCRIPT % {"handler": handler}, timeout=600)
        result["members_s"] = members["ms"] / 1000
        result["members_answer"] = members["answer"]
    return result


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
        for key, scale in (("flood_ms_per_call", 1000.0), ("flood_rss_growth_kib", 1 / 1024)):
            l = median([r[key] for r in by["launcher"]])
            b = median([r[key] for r in by["bare"]])
            figures[key] = {"launcher": l * scale, "bare": b * scale,
                            "ratio": l / b if b else None}
        figures["flood_vs_quiet"] = {
            kind: median([r["flood_ms_per_call"] / r["bridge_ms_per_call"] for r in rs])
            for kind, rs in by.items()}
        figures["flood_messages"] = {kind: sum(r["flood"]["answered"] for r in rs)
                                     for kind, rs in by.items()}
        if args.flood_members:
            figures["members_s"] = {kind: median([r["members_s"] for r in rs])
                                    for kind, rs in by.items()}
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


GOALS = {"start_s": 1.05, "pss_kib": 1.05, "bridge_ms_per_call": 1.10}
LABELS = {
    "start_s": ("start to start page loaded", "ms"),
    "pss_kib": ("total PSS once loaded", "MiB"),
    "bridge_ms_per_call": ("bridge round trip", "us/call"),
    "main_s": ("spawn to main() (not a goal)", "ms"),
    "rss_kib": ("total RSS (not a goal)", "MiB"),
    "uss_kib": ("total USS (not a goal)", "MiB"),
    "flood_ms_per_call": ("round trip under a flood", "us/call"),
    "flood_rss_growth_kib": ("UI RSS growth in the flood", "MiB"),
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
        for key in ("flood_ms_per_call", "flood_rss_growth_kib"):
            label, unit = LABELS[key]
            ratio = f"{f[key]['ratio']:.3f}" if f[key]["ratio"] is not None else "-"
            print(f"{label + ' (' + unit + ')':34} {f[key]['launcher']:12.1f} "
                  f"{f[key]['bare']:12.1f} {ratio:>7}")
        quiet = f["flood_vs_quiet"]
        growth = f["flood_rss_growth_kib"]["launcher"]
        print(f"round trip under the flood / quiet: launcher {quiet['launcher']:.2f} "
              f"(goal <= 2: {'met' if quiet['launcher'] <= 2 else 'MISSED'}), "
              f"bare {quiet['bare']:.2f}")
        print(f"UI memory growth during the flood: launcher {growth:.0f} MiB for at most "
              f"{FLOOD_IN_FLIGHT_MIB} MiB in flight (goal <= {2 * FLOOD_IN_FLIGHT_MIB}: "
              f"{'met' if growth <= 2 * FLOOD_IN_FLIGHT_MIB else 'MISSED'}); flood messages "
              f"answered: {f['flood_messages']}")
        if "members_s" in f:
            print(f"one key-less object of 3,000,000 members answered after: launcher "
                  f"{f['members_s']['launcher']:.1f} s, bare {f['members_s']['bare']:.1f} s")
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
                        help="also time the round trip while a sub-frame floods the handler "
                             "with key-less messages, and sample the UI process's memory")
    parser.add_argument("--flood-members", action="store_true",
                        help="with --flood, also time one key-less object of 3,000,000 members")
    parser.add_argument("--flood-calls", type=int, default=200,
                        help="sequential calls timed under the flood")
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
                measure(kind, programs[kind], env, args, logs, -1 - i)
        for i in range(args.runs):
            # A B B A: drift over the session weighs on both alike.
            order = ("launcher", "bare") if i % 2 == 0 else ("bare", "launcher")
            for kind in order:
                result = measure(kind, programs[kind], env, args, logs, i)
                runs.append(result)
                print(f"run {i + 1:2}/{args.runs} {kind:8} start {result['start_s'] * 1000:7.1f} ms"
                      f"  pss {result['pss_kib'] / 1024:7.1f} MiB  bridge "
                      f"{result['bridge_ms_per_call'] * 1000:6.1f} us/call"
                      f"  other WebKit processes {result['foreign_webkit']}", flush=True)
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
