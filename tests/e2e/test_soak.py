"""A soak run of one launcher process: 10,000 bridge calls, 500 navigations between pages of the
product's hosts and 200 close / reopen cycles of the main window, in rounds after a warm-up
round, with the memory of the launcher and its web view's helper processes (total PSS, and
private dirty memory) sampled after each. The process must end alive and still answering, its
private dirty memory of each process grown less than its bound from the start of the run to its end.
Bounded: every loop has a fixed count and the whole run a time budget (it takes two to three
minutes here)."""

from __future__ import annotations

import json
import os
import statistics
import time
from pathlib import Path

import pytest

from harness import ProbeError, viewable, wait_until

pytestmark = pytest.mark.soak

REMOTE = "https://www.ostrel.test/?desktop=1"
# A longer run for a closer look at the floors: configure the build with -DE2E_SOAK_ROUNDS=30,
# which also gives the ctest test a time limit to match (tests/e2e/CMakeLists.txt); run by hand,
# the file reads E2E_SOAK_ROUNDS from the environment.
ROUNDS = int(os.environ.get("E2E_SOAK_ROUNDS", "10"))
CALLS_PER_ROUND = 1_000
NAVIGATIONS_PER_ROUND = 50
CYCLES_PER_ROUND = 20
TIME_BUDGET = 48.0 * ROUNDS  # seconds for the whole run
# Private dirty memory growth allowed per process from the start of the run to its end.
# The launcher's own process (the bridge, the window and its close / reopen cycles) and the network
# process: the median of the warm-up round and the two after it against the median of the last
# three. A leak of 1 KiB per bridge call would add 8 MiB over the 8,000 calls between the two, one
# of 50 KiB per close / reopen cycle 8 MiB over their 160 cycles. Measured: the launcher's process
# 35.0 to 36.5 MiB, the network process 24.0 to 24.2.
GROWTH_BOUND_MIB = 8
# The web process is made to collect its script heap before each sample (it would otherwise do so
# when it sees fit, and its memory would saw by 40 MiB between samples); its floor is what grows
# with a leak: the lowest sample of the last five rounds against the lowest of the five after the
# warm-up. A leak of a page per navigation (a document, its DOM and script heap: well over 100
# KiB) would add 25 MiB or more over the 250 navigations between them. Measured: 36.7 to 40.4 MiB
# over a run of 30 rounds.
WEB_GROWTH_BOUND_MIB = 25

# The calls of one round: a granted command, a command nothing provides and a command the grants
# leave out, made by the page itself, in turn; and as many raw messages without the key, sent as
# only native code of the web process can send them (no page script can).
CALLS = """
const bridge = window.__VENEER__;
const counts = {ok: 0, not_found: 0, not_allowed: 0, other: 0};
window.soakCounts = null;
for (let i = 0; i < %d; ++i) {
  try {
    switch (i %% 3) {
      case 0: await bridge.invoke("plugin:window|show"); counts.ok++; break;
      case 1: await bridge.invoke("no_such", {i}); counts.other++; break;
      case 2: await bridge.invoke("plugin:window|close"); counts.other++; break;
    }
  } catch (error) {
    if (error === "Command no_such not found") counts.not_found++;
    else if (error === "Command plugin:window|close not allowed by ACL") counts.not_allowed++;
    else counts.other++;
  }
}
window.soakCounts = JSON.stringify(counts);
return window.soakCounts;
"""

RAW_CALLS = """
const post = (message) => new Promise((resolve) => __e2eRawPost(message, resolve));
const counts = {invalid_key: 0, other: 0};
for (let i = 0; i < %d; ++i) {
  try {
    const answer = JSON.parse(await post({cmd: "plugin:window|show"}));
    if (answer.error === "Invalid invoke key") counts.invalid_key++; else counts.other++;
  } catch (error) {
    counts.other++;
  }
}
return counts;
"""


def group_memory_kib(pgid: int) -> dict[str, dict[str, int]]:
    """PSS and private dirty memory (pages written by this process alone: its heaps) of every
    process in the program's process group, by process name: the launcher and the web view's
    web and network processes, which it starts."""
    by_name: dict[str, dict[str, int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            if int(stat.rsplit(")", 1)[1].split()[2]) != pgid:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            counts = by_name.setdefault(name, {"pss": 0, "dirty": 0})
            for line in (entry / "smaps_rollup").read_text().splitlines():
                field, value = line.split(":", 1) if ":" in line else ("", "")
                if field == "Pss":
                    counts["pss"] += int(value.split()[0])
                elif field == "Private_Dirty":
                    counts["dirty"] += int(value.split()[0])
        except (OSError, ValueError, IndexError):
            continue  # a process that ended meanwhile
    return by_name


def sample(probe) -> dict:
    """The median of three readings a moment apart, in MiB: total PSS, total private dirty
    memory and each process's, once the web processes have collected their script heaps."""
    probe.collect_garbage()
    time.sleep(0.5)
    pid = probe.pid
    readings = []
    for _ in range(3):
        readings.append(group_memory_kib(pid))
        time.sleep(0.2)
    names = sorted({name for reading in readings for name in reading})

    def mib(kind: str, only: str = "") -> float:
        values = [sum(c[kind] for n, c in r.items() if not only or n == only) for r in readings]
        return round(statistics.median(values) / 1024, 1)

    return {"pss_mib": mib("pss"), "dirty_mib": mib("dirty"),
            "dirty_by_process": {name: mib("dirty", name) for name in names}}


def growth(samples: list[dict]) -> dict[str, float]:
    """Per process, how far its private dirty memory grew from the start of the run to its end
    (see the bounds above)."""
    grown = {}
    for name in samples[0]["dirty_by_process"]:
        series = [s["dirty_by_process"].get(name, 0.0) for s in samples]
        if name.startswith("WebKitWebProces"):
            grown[name] = min(series[-5:]) - min(series[1:6])
        else:
            grown[name] = statistics.median(series[-3:]) - statistics.median(series[:3])
    return grown




def test_the_launcher_stays_up_and_flat_through_calls_navigations_and_reopens(
        launcher, standin, window_manager, artifacts_dir):
    deadline = time.monotonic() + TIME_BUDGET

    def in_budget(what: str):
        assert time.monotonic() < deadline, f"the soak run overran its {TIME_BUDGET} s at {what}"

    probe = launcher.start_probe()
    # The window's setup starts the startup reveal's 10 s just before the program says it is
    # ready, which on a busy machine may be well after its start.
    ready = probe.wait_ready()
    probe.wait_page_load(REMOTE)
    wait_until(lambda: viewable(probe), 5, message="revealed")
    last_load = [time.monotonic()]
    totals = {"calls": 0, "navigations": 0, "cycles": 0}

    def calls(count: int):
        try:
            counts = json.loads(probe.eval(CALLS % (count - count // 4), timeout=120))
        except ProbeError as error:
            # Now and then the web view hands back no value for a long asynchronous script
            # ("Unsupported result type"); the page keeps what it counted.
            if "Unsupported result type" not in str(error):
                raise
            counts = json.loads(wait_until(lambda: probe.eval("return window.soakCounts"), 120,
                                           message="the counts of the calls"))
        raw = probe.eval(RAW_CALLS % (count // 4), timeout=120)
        counts = {**counts, "invalid_key": raw["invalid_key"],
                  "other": counts["other"] + raw["other"]}
        expected = {"ok": count // 4, "not_found": count // 4, "not_allowed": count // 4,
                    "invalid_key": count // 4, "other": 0}
        assert counts == expected
        totals["calls"] += count

    def navigations(count: int):
        for _ in range(count):
            n = totals["navigations"]
            host = "www.ostrel.test" if n % 2 == 0 else "ostrel.test"
            address = f"https://{host}/soak.html?n={n}"
            mark = probe.mark()
            probe.eval(f"location.href = {json.dumps(address)}; return true")
            probe.wait_page_load(address, after=mark)
            last_load[0] = time.monotonic()
            totals["navigations"] += 1
        in_budget("navigations")

    def cycles(count: int):
        # A finished page load reveals the window 1.5 s later; let those reveals pass first.
        time.sleep(max(0.0, last_load[0] + 1.8 - time.monotonic()))
        for _ in range(count):
            window = wait_until(lambda: viewable(probe), 5, message="shown")
            window.request_close()
            wait_until(lambda: viewable(probe) is None, 5, message="hidden on close")
            reopen = launcher.start_ostrel()
            assert reopen.wait(15) == 0
            reopen.terminate()  # ended already; closes its log files
            wait_until(lambda: viewable(probe), 5, message="shown on reopen")
            totals["cycles"] += 1
        in_budget("close / reopen cycles")

    def one_round():
        cycles(CYCLES_PER_ROUND)
        calls(CALLS_PER_ROUND)
        navigations(NAVIGATIONS_PER_ROUND)
        assert probe.alive(), probe.describe()
        return {**totals, **sample(probe)}

    # A warm-up round first, so that caches and pools exist before the first sample; it waits
    # for the startup reveal (10 s after the start), which would otherwise show the window in
    # the middle of a cycle.
    time.sleep(max(0.0, probe.seen_at(ready) + 10.5 - time.monotonic()))
    samples = [{"round": 0, **one_round()}]
    warm_up = {what: samples[0][what] for what in totals}
    for number in range(1, ROUNDS + 1):
        samples.append({"round": number, **one_round()})

    (Path(artifacts_dir) / "soak-memory.json").write_text(json.dumps(samples, indent=1))
    print("\nsoak memory of the launcher and its web processes:")
    for s in samples:
        print(f"  round {s['round']:2}: {s['calls']:6} calls, {s['navigations']:4} navigations, "
              f"{s['cycles']:4} cycles: PSS {s['pss_mib']:6.1f} MiB, private dirty "
              f"{s['dirty_mib']:6.1f} MiB {s['dirty_by_process']}")

    measured = {what: totals[what] - warm_up[what] for what in totals}
    assert measured == {"calls": CALLS_PER_ROUND * ROUNDS,
                        "navigations": NAVIGATIONS_PER_ROUND * ROUNDS,
                        "cycles": CYCLES_PER_ROUND * ROUNDS}
    assert probe.alive()
    assert probe.invoke("plugin:window|show") is None
    # The bounds are on private dirty memory: PSS shares each library page among every process on
    # the machine that maps it, and a clean page stops being private when another process maps
    # it, so both move by tens of MiB when unrelated web views start or end; written pages of a
    # process's own heaps do not.
    for name, grown in growth(samples).items():
        bound = WEB_GROWTH_BOUND_MIB if name.startswith("WebKitWebProces") else GROWTH_BOUND_MIB
        assert grown < bound, (
            f"{name}: private dirty memory grew {grown:.1f} MiB (bound {bound}): {samples}")
    assert os.path.exists(f"/proc/{probe.pid}")
