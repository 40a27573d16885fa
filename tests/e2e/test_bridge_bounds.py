"""What a bridge call may cost the window, and whose call it is, against the real window.

A call is judged by its command before its arguments are read, and what an admitted call builds
is bounded by its values, not only by its text: calls of millions of values are answered at once
and leave the window's memory as it was. A call at the size bound is read off the window's
thread: the window's main thread spends a few milliseconds of its own time on it. A document's
calls keep their order, another document's do not wait for them, and a call is the page's that
made it, by the address that page had: one that arrives once the view shows another origin is
refused, while calls right after a history change of the page's own are answered.

The judges are what happened (the answers, their order) and what the window spent (its main
thread's CPU time, its peak memory), not wall-clock times: those are bench/e2e's."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from test_forged import REMOTE, remote  # noqa: F401  (the launcher on the product's page)
from test_security import invoke_key_of

MIB = 1024 * 1024
BOUND = 160 * MIB
NOT_ALLOWED = "Command plugin:window|show not allowed by ACL"
TOO_MANY = "invalid bridge message: more than 1000000 values"


def main_thread_cpu_ns(pid: int) -> int:
    """The time the process's main thread has run on a CPU."""
    return int(Path(f"/proc/{pid}/task/{pid}/schedstat").read_text().split()[0])


def reset_peak_memory(pid: int) -> int:
    """Starts the process's peak resident memory afresh; gives its resident memory now (bytes)."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")
    return _status_kib(pid, "VmRSS") * 1024


def peak_memory(pid: int) -> int:
    return _status_kib(pid, "VmHWM") * 1024


def _status_kib(pid: int, field: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


# Makes a call's arguments in the page first (which takes the page's own time), then calls and
# gives back the answer and the length of the call's text in UTF-8.
CALL = """
const args = (%(args)s);
const cmd = %(cmd)s;
const text = '{"cmd":' + JSON.stringify(cmd) + ',"args":' + JSON.stringify(args) + ',"options":{}}';
const bytes = new TextEncoder().encode(text).length;
window.__ready = () => window.__VENEER__.invoke(cmd, args).then(
  (value) => ({value, bytes}), (error) => ({error: String(error), bytes}));
return bytes;
"""


def prepared_call(program, cmd: str, args_js: str) -> int:
    return program.eval(CALL % {"cmd": json.dumps(cmd), "args": args_js}, timeout=120)


def measured_call(program, cmd: str, args_js: str, show_first: bool = True) -> dict:
    """Calls once the arguments are made; reports the answer, the window's main-thread CPU time
    and how much its memory grew at the peak, from just before the call to its answer. The
    window is shown first: showing it the first time is work of its own."""
    if show_first:
        assert program.invoke("plugin:window|show") is None
    prepared_call(program, cmd, args_js)
    before = reset_peak_memory(program.pid)
    cpu = main_thread_cpu_ns(program.pid)
    answer = program.eval("return await window.__ready()", timeout=120)
    answer["cpu_ms"] = (main_thread_cpu_ns(program.pid) - cpu) / 1e6
    answer["growth"] = peak_memory(program.pid) - before
    return answer


def pad_to_bound(character: str, size: int = BOUND) -> str:
    """JS for arguments {pad} that make the call of plugin:window|show exactly `size` bytes of
    UTF-8 with `character` (of one, two or three bytes)."""
    frame = len('{"cmd":"plugin:window|show","args":{"pad":""},"options":{}}')
    width = len(character.encode())
    count, rest = divmod(size - frame, width)
    return f"{{pad: {json.dumps(character)}.repeat({count}) + 'x'.repeat({rest})}}"


@pytest.mark.parametrize("character", ["x", "ñ", "漢"], ids=["ascii", "2-byte", "3-byte"])
def test_a_call_at_the_size_bound_is_read_off_the_windows_thread(remote, character):
    answer = measured_call(remote, "plugin:window|show", pad_to_bound(character))
    assert answer.get("error") is None and answer["value"] is None, answer
    assert answer["bytes"] == BOUND
    assert answer["cpu_ms"] <= 50, answer
    assert answer["growth"] <= 2 * BOUND + 128 * MIB, answer
    # The page's next call is answered, and so is one a byte over the bound, in the page.
    assert remote.invoke("plugin:window|show") is None
    over = measured_call(remote, "plugin:window|show", pad_to_bound(character, BOUND + 3))
    assert over["error"] == "invalid bridge message: larger than 160 MiB", over


MANY_EMPTY_OBJECTS = "{objects: Array.from({length: 20000000}, () => ({}))}"
MANY_ZEROS = "{zeros: new Array(40000000).fill(0)}"


@pytest.mark.parametrize("cmd, args_js, error", [
    pytest.param("plugin:window|show", MANY_EMPTY_OBJECTS, TOO_MANY, id="20 M objects"),
    pytest.param("plugin:window|show", MANY_ZEROS, TOO_MANY, id="40 M zeros"),
    pytest.param("no_such", MANY_EMPTY_OBJECTS, "Command no_such not found", id="not found"),
])
def test_calls_of_millions_of_values_build_nothing(remote, cmd, args_js, error):
    answer = measured_call(remote, cmd, args_js)
    assert answer.get("error") == error, answer
    assert answer["growth"] <= 2 * answer["bytes"] + 128 * MIB, answer
    assert answer["cpu_ms"] <= 50, answer
    assert remote.invoke("plugin:window|show") is None


def test_a_refused_pages_call_of_millions_of_values_is_refused_for_its_command(remote):
    assert remote.invoke("plugin:window|show") is None  # shown first, as measured_call does
    mark = remote.mark()
    remote.eval("location.href = 'http://www.ostrel.test:8080/forged.html'; return true")
    remote.wait_page_load("http://www.ostrel.test:8080/forged.html", after=mark)
    answer = measured_call(remote, "plugin:window|show", MANY_EMPTY_OBJECTS, show_first=False)
    assert answer.get("error") == NOT_ALLOWED, answer
    assert answer["cpu_ms"] <= 50, answer
    assert answer["growth"] <= 2 * answer["bytes"] + 128 * MIB, answer


# Three calls sent at once as the shell's extension sends them, by the test's raw poster: a large
# one of document A, which goes to the decoder thread, then a small one of document B and a small
# one of A. B's is answered at once, while A's large call is still being read; A's small one only
# after A's large one.
ORDER = """
const order = [];
const post = (name, message) => new Promise((resolve) => __e2eRawPost(message, (text) => {
  order.push(name);
  resolve(text);
}));
const small = '{"cmd":"plugin:window|show"}';
const large = '{"cmd":"plugin:window|show","args":{"pad":"' + "漢".repeat(50 * 1024 * 1024) + '"}}';
const answers = await Promise.all([
  post("A large", {key: %(key)s, document: %(a)s, body: large}),
  post("B small", {key: %(key)s, document: %(b)s, body: small}),
  post("A small", {key: %(key)s, document: %(a)s, body: small}),
]);
return {order, answers: answers.map((text) => JSON.parse(text))};
"""


@pytest.mark.parametrize("a, b", [
    pytest.param("0123456789abcdef-2", "0123456789abcdef-3", id="the next document"),
    # The same number in another web process (after a crash, or a swap to another site's).
    pytest.param("0123456789abcdef-2", "fedcba9876543210-2", id="another process's document"),
])
def test_a_document_waits_for_its_own_large_call_and_for_no_other(remote, a, b):
    key = json.dumps(invoke_key_of(remote.pid))
    report = remote.eval(ORDER % {"key": key, "a": json.dumps(a), "b": json.dumps(b)},
                         timeout=120)
    assert report["answers"] == [{"ok": True, "value": None}] * 3, report
    assert report["order"] == ["B small", "A large", "A small"]


def test_a_call_is_the_pages_that_made_it_by_the_address_it_had(remote):
    key = json.dumps(invoke_key_of(remote.pid))
    call = '{"cmd":"plugin:window|show"}'
    sent = lambda address: remote.raw_post(  # noqa: E731
        f"{{key: {key}, address: {json.dumps(address)}, body: {json.dumps(call)}}}")
    # Another page of the view's origin: its own address is judged.
    assert sent("https://www.ostrel.test/other?x#y") == {"ok": True, "value": None}
    # A document of another origin than the one the view shows: it is gone, whatever it may do.
    for address in ["https://ostrel.test/", "http://www.ostrel.test/", "https://www.ostrel.test:8443/",
                    "veneer://localhost/index.html", "about:blank", "not an address"]:
        assert sent(address) == {"ok": False, "error": "the page has changed"}, address
    assert remote.invoke("plugin:window|show") is None


def test_calls_right_after_a_history_change_of_the_page_are_answered(remote):
    answers = remote.eval("""
      const answers = [];
      const call = async () => {
        try { answers.push(await window.__VENEER__.invoke("plugin:window|show")); }
        catch (error) { answers.push(String(error)); }
      };
      history.pushState({}, "", "/facturas/2026?pagina=2");
      await call();
      location.hash = "#resumen";
      await call();
      history.replaceState({}, "", "/gastos");
      await call();
      history.back();
      await call();
      return {answers, address: location.href};""", timeout=30)
    assert answers["answers"] == [None] * 4, answers


def test_the_extension_greets_the_window_so_nothing_is_said_of_it(remote):
    # The shell's extension greeted the window before the pages were shown: the program does not
    # say that it did not load (the packaging test shows the line for one that did not).
    assert remote.invoke("plugin:window|show") is None
    assert "web-process extension did not load" not in remote.stderr(), remote.describe()
