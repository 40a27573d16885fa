"""The shell on its own (veneer-harness): pages served from the embedded assets under their
content security policy, and the bridge's refusals. Then the launcher itself starts and runs."""

from __future__ import annotations

import json
import os

import pytest

from harness import holds_for




def invoke_key(program) -> str:
    return program.wait_event({"event": "invoke-key"})["key"]


def post(program, message) -> str:
    """Sends a raw message to the window as the shell's web-process extension sends a call (see
    raw_post_extension.cpp) and returns the answer's error (or the whole answer when there is
    none)."""
    answer = program.raw_post(json.dumps(message))
    return answer.get("error", answer) if isinstance(answer, dict) else answer


def test_a_hashed_inline_script_runs_and_an_unhashed_one_is_blocked(shell):
    assert shell.eval("return document.getElementById('status').textContent") == "hashed script ran"
    assert shell.eval(
        "const s = document.createElement('script');"
        "s.textContent = 'window.injected = true';"
        "document.head.append(s);"
        "await new Promise(r => setTimeout(r, 100));"
        "return window.injected === true") is False


def test_the_style_with_the_nonce_applies_and_one_without_does_not(shell):
    assert shell.eval("return getComputedStyle(document.body).backgroundColor") == "rgb(1, 2, 3)"
    assert shell.eval("return getComputedStyle(document.body).color") != "rgb(200, 0, 0)"
    nonce = shell.eval("return document.querySelector('style').nonce")
    assert nonce and nonce != "__VENEER_STYLE_NONCE__"


def test_a_script_changed_after_the_build_does_not_run(shell):
    mark = shell.mark()
    shell.eval("location.href = 'veneer://localhost/tampered.html'; return true")
    shell.wait_page_load("veneer://localhost/tampered.html", after=mark)
    assert shell.eval("return document.getElementById('status').textContent") == "waiting"


def test_messages_without_this_runs_key_are_refused(shell, launcher):
    key = invoke_key(shell)
    assert len(key) == 20
    # The same message with the right key goes through to routing, so the refusals below are
    # the key's doing.
    assert post(shell, {"cmd": "no_such", "key": key}) == "Command no_such not found"
    assert post(shell, {"cmd": "no_such"}) == "Invalid invoke key"
    assert post(shell, {"cmd": "no_such", "key": key[:-1] + ("a" if key[-1] != "a" else "b")}) \
        == "Invalid invoke key"

    shell.terminate()
    later = launcher.start_probe(argv=[os.environ["VENEER_HARNESS"]])
    later.wait_ready()
    later.wait_page_load("veneer://localhost/index.html")
    assert invoke_key(later) != key
    assert post(later, {"cmd": "no_such", "key": key}) == "Invalid invoke key"


def test_a_command_nobody_provides_is_not_found(shell):
    assert shell.eval(
        "try { await window.__VENEER__.invoke('my_command'); return 'answered'; }"
        " catch (e) { return e; }") == "Command my_command not found"


def test_the_launcher_starts_builds_its_context_and_keeps_running(launcher, standin):
    standin.mode = "hang"  # the start page waits; nothing else happens for a while
    program = launcher.start_ostrel()
    holds_for(program.alive, 4.0)
    assert "failed at" not in program.stderr()
    assert program.terminate() != 0 or not program.alive()
