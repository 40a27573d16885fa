"""Forged bridge traffic against the real window: messages without this run's invoke key, with a
key of another run or one character off, of the wrong form, very large or very deep, with unknown
fields or with command keys that differ from granted ones only in case or by a "core:" family;
calls from a page of a port the grants do not name, from sub-frames and from a page that has just
started to navigate. The key is judged first: a message without it is refused as such, whatever
else it holds. Each is refused with its own error, and the launcher stays up: its process is alive
and a later valid call is still answered."""

from __future__ import annotations

import hashlib
import json
import os
import random
import string

import pytest

from harness import holds_for
from test_plugins import choose, page  # noqa: F401  (the plugins page and its save dialog)

REMOTE = "https://www.ostrel.test/?desktop=1"
INVALID_KEY = "Invalid invoke key"
NOT_AN_OBJECT = "invalid bridge message: not an object"
TOO_DEEP = "invalid bridge message: nested more than 128 levels deep"
TOO_LARGE = "invalid bridge message: larger than 160 MiB"
# The characters of the invoke key's alphabet (Z85).
Z85 = string.digits + string.ascii_lowercase + string.ascii_uppercase + ".-:+=^!/*?&<>()[]{}@%$#"
MIB = 1024 * 1024


def z85_like(rng: random.Random) -> str:
    """A string of the invoke key's length and alphabet."""
    return "".join(rng.choice(Z85) for _ in range(20))


# ---- talking to the page ---------------------------------------------------------------------

# Sends a raw message to the window as the shell's web-process extension sends a call, and gives
# back the decoded answer; a message that never gets an answer gives "unanswered" after
# `patience` seconds (the web engine itself takes seconds to carry a message of hundreds of MiB).
# Only native code of the web process can send one, so the test sends it from a raw poster of its
# own (raw_post_extension.cpp), as a shell extension gone wrong would: what the window makes of a
# message must not depend on who could send it.

# Calls through the page's own bridge object, which adds this run's key.
INVOKE = """
const args = (%s);
try {
  return {value: await window.__VENEER__.invoke(%s, args)};
} catch (error) {
  return {error: String(error)};
}
"""


def raw(program, message_js: str, patience: float = 5):
    answer = program.raw_post(message_js, patience)
    return answer.get("error", answer) if isinstance(answer, dict) else answer


def invoke(program, cmd: str, args_js: str = "{}"):
    answer = program.eval(INVOKE % (args_js, json.dumps(cmd)), timeout=60)
    return answer.get("error", answer)


def still_serving(program):
    """The process is alive and a granted call from the remote page is answered."""
    assert program.alive(), program.describe()
    assert program.invoke("plugin:window|show") is None


@pytest.fixture
def remote(launcher, standin):
    """The launcher (with its control channel) on the remote application's page."""
    probe = launcher.start_probe()
    probe.wait_page_load(REMOTE)
    return probe


def harness_key(launcher) -> str:
    """The invoke key of a run of the shell's harness program, which prints it, ended again."""
    path = os.environ.get("VENEER_HARNESS")
    if not path:
        pytest.fail("VENEER_HARNESS is not set: run the suite through ctest")
    program = launcher.start_probe(argv=[path])
    key = program.wait_event({"event": "invoke-key"})["key"]
    program.terminate()
    assert len(key) == 20
    return key


def nested_text(levels: int, inner: str = "0") -> str:
    """JS for the JSON text of a message whose args nest `levels` arrays deep, the message's
    own object making one level more; its command is one the product's page may call."""
    return (f"'{{\"cmd\":\"plugin:window|show\",\"args\":' + '['.repeat({levels}) + '{inner}' + "
            f"']'.repeat({levels}) + '}}'")


# A message of about 2 MB, 1,000,000 arrays deep: decoded as it is, its recursive copy or dump
# overflows a thread's stack.
DEEP_TEXT = nested_text(1_000_000, "")


def check_cases(program, cases, send):
    """Sends each case and collects every answer that is not the expected one, checking after
    each that the program still serves."""
    wrong = []
    for name, message, expected in cases:
        got = send(program, message)
        if got != expected:
            wrong.append(f"{name}: expected {expected!r}, got {got!r}")
        still_serving(program)
    assert not wrong, "\n".join(wrong)


# ---- the launcher ----------------------------------------------------------------------------


def test_raw_messages_without_this_runs_key_or_of_the_wrong_form_are_refused(remote, launcher):
    rng = random.Random(20240601)
    other_run = harness_key(launcher)
    cmd = json.dumps("plugin:window|show")
    cases = [
        ("no key", f"{{cmd: {cmd}, args: {{}}}}", INVALID_KEY),
        ("empty key", f"{{cmd: {cmd}, key: ''}}", INVALID_KEY),
        ("key-shaped random text", f"{{cmd: {cmd}, key: {json.dumps(z85_like(rng))}}}",
         INVALID_KEY),
        ("another run's real key", f"{{cmd: {cmd}, key: {json.dumps(other_run)}}}", INVALID_KEY),
        ("key of the wrong type", f"{{cmd: {cmd}, key: 12345}}",
         "invalid bridge message: key must be a string"),
        ("key null", f"{{cmd: {cmd}, key: null}}", "invalid bridge message: key must be a string"),
        ("a string", cmd, NOT_AN_OBJECT),
        ("an array", f"[{cmd}, {{}}]", NOT_AN_OBJECT),
        ("a number", "42", NOT_AN_OBJECT),
        ("null", "null", NOT_AN_OBJECT),
        ("undefined", "undefined", NOT_AN_OBJECT),
        ("a boolean", "true", NOT_AN_OBJECT),
        ("a message of 10 MiB", f"{{cmd: {cmd}, args: {{blob: 'x'.repeat({10 * MIB})}}}}",
         INVALID_KEY),
        # The form of a message without the key is never looked at.
        ("an unknown field", f"{{cmd: {cmd}, args: {{}}, extra: 1}}", INVALID_KEY),
        ("fields in capitals", f"{{CMD: {cmd}, KEY: 'x'}}", INVALID_KEY),
        ("cmd of the wrong type", "{cmd: 7}", INVALID_KEY),
        ("no cmd", "{args: {}}", INVALID_KEY),
        ("options of the wrong type", f"{{cmd: {cmd}, options: []}}", INVALID_KEY),
        ("a body of the wrong type", "{body: 5}", INVALID_KEY),
        # Deep and large: refused for the key alone, at the cost of a few property reads.
        ("the deep message as text", DEEP_TEXT, NOT_AN_OBJECT),
        ("the deep message as a body", f"{{body: {DEEP_TEXT}}}", INVALID_KEY),
        ("a body of 200 MiB", f"{{body: 'x'.repeat({200 * MIB})}}", INVALID_KEY),
        ("a key of 200 MiB", f"{{cmd: {cmd}, key: 'x'.repeat({200 * MIB})}}", INVALID_KEY),
        ("an argument of 200 MiB", f"{{cmd: {cmd}, args: {{blob: 'x'.repeat({200 * MIB})}}}}",
         INVALID_KEY),
        ("3,000,000 members",
         f"{{cmd: {cmd}, args: Object.fromEntries(Array.from({{length: 3000000}},"
         " (_, i) => ['m' + i, i]))}", INVALID_KEY),
    ]
    check_cases(remote, cases, lambda program, message: raw(program, message, patience=60))


def test_command_keys_that_differ_from_granted_ones_are_refused(remote):
    not_allowed = "Command {} not allowed by ACL".format
    not_found = "Command {} not found".format
    cases = [
        ("family in capitals", "plugin:Window|show", not_allowed("plugin:Window|show")),
        ("command in capitals", "plugin:window|SHOW", not_allowed("plugin:window|SHOW")),
        ("prefix in capitals", "PLUGIN:window|show", not_found("PLUGIN:window|show")),
        ("a core: family", "plugin:core:window|show", not_allowed("plugin:core:window|show")),
        ("a core: family of app", "plugin:core:app|version",
         not_allowed("plugin:core:app|version")),
        ("a trailing blank", "plugin:window|show ", not_allowed("plugin:window|show ")),
        ("a command not granted", "plugin:window|close", not_allowed("plugin:window|close")),
        ("a command nothing provides", "no_such", not_found("no_such")),
    ]
    check_cases(remote, cases, lambda program, cmd: invoke(program, cmd))


# The arguments of a command the page may call are read within the bounds; a command the page may
# not call, or that nothing provides, is refused for that before its arguments are read.
SHOWN = {"value": None}


@pytest.mark.parametrize("args_js, answer", [
    pytest.param(f"{{blob: 'x'.repeat({10 * MIB})}}", SHOWN, id="10 MiB"),
    pytest.param("(() => { let v = 0; for (let i = 0; i < 126; ++i) v = [v]; return {v}; })()",
                 SHOWN, id="128 levels with the message"),
    pytest.param("(() => { let v = 0; for (let i = 0; i < 127; ++i) v = [v]; return {v}; })()",
                 TOO_DEEP, id="129 levels with the message"),
    pytest.param("(() => { let v = []; for (let i = 0; i < 10000; ++i) v = [v]; return {v}; })()",
                 TOO_DEEP, id="nested 10000 deep"),
    pytest.param(f"{{blob: 'x'.repeat({160 * MIB})}}", TOO_LARGE, id="over 160 MiB"),
])
def test_arguments_with_the_right_key_reach_routing_within_the_bounds(remote, args_js, answer):
    assert invoke(remote, "plugin:window|show", args_js) == answer
    # The page's own process refuses a text over the bound, whatever its command.
    refused = answer if answer == TOO_LARGE else "Command no_such not found"
    assert invoke(remote, "no_such", args_js) == refused
    still_serving(remote)


def test_the_size_bound_admits_a_write_of_100_mib_of_file_data(page, tmp_path):
    # The largest write a user makes, as base64 through the page's own bridge, to a file the
    # user picked.
    path = choose(page, tmp_path, "large.bin")
    result = page.eval(f"return await plugins.writeRandomFile({json.dumps(path)}, {100 * MIB});",
                        timeout=180)
    assert result["written"] == {"ok": True, "value": None}
    with open(path, "rb") as written:
        assert hashlib.sha256(written.read()).hexdigest() == result["sha256"]
    assert os.path.getsize(path) == result["size"] == 100 * MIB


def test_messages_with_the_right_key_are_bounded_and_of_the_right_form(remote):
    from test_security import invoke_key_of  # the launcher never prints its key
    key = json.dumps(invoke_key_of(remote.pid))
    cmd = json.dumps("plugin:window|show")
    cases = [
        ("the deep message as a body", f"{{key: {key}, body: {DEEP_TEXT}}}", TOO_DEEP),
        ("the deep message as an object",
         f"{{key: {key}, cmd: {cmd}, args: JSON.parse({nested_text(200)}).args}}", TOO_DEEP),
        # Within the bounds, the command's own refusal: its arguments are an array.
        ("128 levels as a body", f"{{key: {key}, body: {nested_text(127)}}}",
         "arguments must be an object"),
        ("a body over 160 MiB", f"{{key: {key}, body: 'x'.repeat({160 * MIB + 1})}}", TOO_LARGE),
        ("a message object over 160 MiB",
         f"{{key: {key}, cmd: {cmd}, args: {{blob: 'x'.repeat({160 * MIB})}}}}", TOO_LARGE),
        ("a body and more fields", f"{{key: {key}, body: '{{}}', cmd: {cmd}}}",
         "invalid bridge message: unexpected field cmd"),
        ("a body of the wrong type", f"{{key: {key}, body: 5}}",
         "invalid bridge message: body must be a string"),
        ("a body that is not JSON", f"{{key: {key}, body: '{{\"cmd\":'}}",
         "invalid bridge message: the text ends where a value should be at byte 7"),
        ("a key in the text", f"{{key: {key}, body: JSON.stringify({{cmd: {cmd}, key: {key}}})}}",
         "invalid bridge message: unexpected field key"),
        ("text after the message", f"{{key: {key}, body: JSON.stringify({{cmd: {cmd}}}) + '\\0'}}",
         "invalid bridge message: text after the object at byte 28"),
        ("an unknown field", f"{{key: {key}, cmd: {cmd}, args: {{}}, extra: 1}}",
         "invalid bridge message: unexpected field extra"),
        ("cmd of the wrong type", f"{{key: {key}, cmd: 7}}",
         "invalid bridge message: cmd must be a string"),
        ("no cmd", f"{{key: {key}, args: {{}}}}", "invalid bridge message: missing cmd"),
        ("options of the wrong type", f"{{key: {key}, cmd: {cmd}, options: []}}",
         "invalid bridge message: options must be an object"),
    ]
    # The engine takes seconds to carry the 160 MiB message object, more on a busy machine.
    check_cases(remote, cases, lambda program, message: raw(program, message, patience=60))


def test_a_message_too_deep_to_pass_leaves_the_launcher_serving(remote):
    # The web view may refuse to carry it at all (the page's promise then never settles); either
    # way nothing reaches a command and the window goes on.
    answer = raw(remote, "(() => { let v = []; for (let i = 0; i < 100000; ++i) v = [v];"
                         " return {cmd: 'plugin:window|show', args: v}; })()")
    assert answer in ("unanswered", INVALID_KEY, NOT_AN_OBJECT)
    holds_for(remote.alive, 1.0)
    still_serving(remote)


def test_a_page_of_the_product_host_on_another_port_may_not_call_granted_commands(remote):
    mark = remote.mark()
    remote.eval("location.href = 'http://www.ostrel.test:8080/forged.html'; return true")
    remote.wait_page_load("http://www.ostrel.test:8080/forged.html", after=mark)
    assert invoke(remote, "plugin:window|show") == "Command plugin:window|show not allowed by ACL"
    assert invoke(remote, "no_such") == "Command no_such not found"
    assert raw(remote, "{cmd: 'plugin:window|show'}") == INVALID_KEY

    mark = remote.mark()
    remote.eval(f"location.href = {json.dumps(REMOTE)}; return true")
    remote.wait_page_load(REMOTE, after=mark)
    still_serving(remote)


@pytest.mark.parametrize("frame, top_bridge", [
    pytest.param("https://ostrel.test/forged-frame.html", "refused", id="another allowed origin"),
    pytest.param("https://www.ostrel.test/forged-frame.html", "object", id="the same origin"),
])
def test_a_sub_frame_has_no_road_of_its_own_to_the_program(remote, standin, frame, top_bridge):
    standin.clear()
    remote.eval("const f = document.createElement('iframe');"
                f"f.src = {json.dumps(frame)};"
                "document.body.append(f); return true")
    report = standin.wait_for_report(
        lambda r: isinstance(r.body, dict) and r.body.get("page") == "forged-frame", 15).body
    assert report["top"] is False
    assert {name: report[name] for name in ("bridge", "handlers", "rawPoster")} == {
        "bridge": "undefined", "handlers": "undefined", "rawPoster": "undefined"}
    assert report["topBridge"] == top_bridge
    still_serving(remote)


def test_calls_made_as_a_navigation_to_a_granted_origin_starts_are_judged_by_the_old_page(
        remote, standin):
    # From a page without grants, the window starts to load the remote application's host (whose
    # answer never comes) and calls at once, many times: the calls are still the old page's, and
    # once the view has gone on to the other origin they are refused for that.
    mark = remote.mark()
    remote.eval("location.href = 'http://www.ostrel.test:8080/forged.html'; return true")
    remote.wait_page_load("http://www.ostrel.test:8080/forged.html", after=mark)
    standin.hang_on("GET", "/forged-slow.html")
    answers = remote.eval("""
      location.href = 'https://www.ostrel.test/forged-slow.html';
      const answers = [];
      for (let i = 0; i < 20; ++i) {
        try {
          answers.push({value: await window.__VENEER__.invoke('plugin:window|show')});
        } catch (error) {
          answers.push({error: String(error)});
        }
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      return answers;""", timeout=30)
    refusals = {"Command plugin:window|show not allowed by ACL", "the page has changed"}
    assert all(answer.get("error") in refusals for answer in answers), answers
    assert remote.alive()
    mark = remote.mark()
    remote.eval(f"location.href = {json.dumps(REMOTE)}; return true")
    remote.wait_page_load(REMOTE, after=mark)
    still_serving(remote)


# ---- who can reach the bridge ----------------------------------------------------------------

# What a frame sees of the shell: a bridge object and script message handlers (no window has
# any), reported to the top page (which may be of another origin) under the name in the frame's
# address fragment, or its own name.
FRAME_REPORT = """<script>
  let topBridge;
  try { topBridge = typeof top.__VENEER__; } catch (error) { topBridge = "refused"; }
  top.postMessage({frame: decodeURIComponent(location.hash.slice(1)) || window.name || "srcdoc",
                   handlers: typeof (window.webkit && window.webkit.messageHandlers),
                   bridge: typeof window.__VENEER__, topBridge}, "*");
</script>"""
FRAME_NEST = """<iframe src="https://ostrel.test/frame-report.html#nested"></iframe>"""

FRAMES = """
const reports = {};
window.addEventListener("message", (event) => {
  if (event.data && event.data.frame) reports[event.data.frame] = event.data;
});
const frame = (attributes) => {
  const f = document.createElement("iframe");
  Object.assign(f, attributes);
  document.body.append(f);
  return f;
};
frame({src: "https://ostrel.test/frame-report.html#cross-origin"});
frame({src: "https://www.ostrel.test/frame-report.html#same-origin"});
frame({sandbox: "allow-scripts", src: "https://www.ostrel.test/frame-report.html#sandboxed"});
const srcdoc = frame({srcdoc: %(srcdoc)s});
frame({src: "https://www.ostrel.test/frame-nest.html"});
const blank = frame({name: "about:blank"});
blank.contentWindow.eval(%(report)s);
const names = ["cross-origin", "same-origin", "sandboxed", "nested", "about:blank"];
for (let i = 0; i < 200 && names.some((name) => !(name in reports)); ++i) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
// What the page itself sees of a window of its origin.
const look = (w) => ({handlers: typeof (w.webkit && w.webkit.messageHandlers),
                      bridge: typeof w.__VENEER__});
// The window keeps a srcdoc frame on its first, empty document (the navigation policy refuses
// about:srcdoc), so the frame's script may never run: the page looks into it.
reports.srcdoc = reports.srcdoc || look(srcdoc.contentWindow);
reports.top = look(window);
return reports;
"""


def test_no_window_has_message_handlers_and_only_the_top_page_a_bridge(remote, standin):
    standin.route("/frame-report.html", FRAME_REPORT)
    standin.route("/frame-nest.html", FRAME_NEST)
    report_script = FRAME_REPORT.removeprefix("<script>").removesuffix("</script>")
    reports = remote.eval(FRAMES % {"srcdoc": json.dumps(FRAME_REPORT),
                                    "report": json.dumps(report_script)}, timeout=30)
    frames = {name: r["handlers"] for name, r in reports.items()}
    assert frames == {name: "undefined" for name in
                      ["cross-origin", "same-origin", "sandboxed", "srcdoc", "nested",
                       "about:blank", "top"]}
    # The page keeps its bridge object; the frames have none of their own.
    assert reports["top"]["bridge"] == "object"
    assert all(reports[name]["bridge"] == "undefined" for name in frames if name != "top")
    # Of the top page's, only a frame of its own origin (which shares the page) reaches anything.
    assert {name: reports[name]["topBridge"] for name in
            ["cross-origin", "sandboxed", "nested", "same-origin"]} == {
        "cross-origin": "refused", "sandboxed": "refused", "nested": "refused",
        "same-origin": "object"}
    still_serving(remote)


# ---- keys near the real one ------------------------------------------------------------------


def near_keys(key: str, other_run: str):
    """(case, message, answer) for keys one step off this run's key; the first case, with the
    key itself, shows that the refusals of the others are the key's doing."""
    def changed(at: int) -> str:
        return key[:at] + next(c for c in Z85 if c != key[at]) + key[at + 1:]

    flip = next(i for i, c in enumerate(key) if c.isalpha())
    message = lambda k: json.dumps({"cmd": "no_such", "args": {}, "key": k})  # noqa: E731
    return [
        ("this run's key", message(key), "Command no_such not found"),
        ("first character changed", message(changed(0)), INVALID_KEY),
        ("a middle character changed", message(changed(10)), INVALID_KEY),
        ("last character changed", message(changed(19)), INVALID_KEY),
        ("one letter in the other case",
         message(key[:flip] + key[flip].swapcase() + key[flip + 1:]), INVALID_KEY),
        ("one character more", message(key + "0"), INVALID_KEY),
        ("one character less", message(key[:-1]), INVALID_KEY),
        ("another run's key", message(other_run), INVALID_KEY),
        ("this run's key and an unknown field",
         json.dumps({"Key": key, "cmd": "no_such", "key": key}),
         "invalid bridge message: unexpected field Key"),
        ("this run's key and 10 MiB",
         f"{{cmd: 'no_such', key: {json.dumps(key)}, args: {{blob: 'x'.repeat({10 * MIB})}}}}",
         "Command no_such not found"),
    ]


def test_the_launchers_key_one_character_off_is_refused(remote, launcher):
    from test_security import invoke_key_of  # the launcher never prints its key
    key = invoke_key_of(remote.pid)
    check_cases(remote, near_keys(key, harness_key(launcher)), raw)




def test_the_shells_printed_key_one_character_off_is_refused(shell, launcher):
    key = shell.wait_event({"event": "invoke-key"})["key"]
    other_run = harness_key(launcher)  # started after this one, so a key of another run
    cases = near_keys(key, other_run) + [
        ("this run's key and a plugin command without grants",
         json.dumps({"cmd": "plugin:window|show", "key": key}),
         "Command plugin:window|show not allowed by ACL"),
    ]
    wrong = []
    for name, message_js, expected in cases:
        got = raw(shell, message_js)
        if got != expected:
            wrong.append(f"{name}: expected {expected!r}, got {got!r}")
        assert shell.alive(), shell.describe()
    assert not wrong, "\n".join(wrong)
    assert invoke(shell, "no_such") == "Command no_such not found"
