"""Programs under test and what the tests read of them: waiting, processes with private XDG
folders, the probe's control channel and the recording opener's log."""

from __future__ import annotations

import itertools
import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Callable, Iterable, Mapping, Optional, Union

# ---- waiting ---------------------------------------------------------------------------------


class WaitTimeout(AssertionError):
    """A condition a test waited for did not come true in time."""


def wait_until(predicate: Callable[[], Any], timeout: float, *, interval: float = 0.05,
               message: Optional[str] = None) -> Any:
    """Calls `predicate` until it returns something truthy and returns that; fails after
    `timeout` seconds, naming the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            what = message or getattr(predicate, "__name__", repr(predicate))
            raise WaitTimeout(f"{what}: not true within {timeout} s (last value {value!r})")
        time.sleep(interval)


def holds_for(predicate: Callable[[], Any], duration: float, *, interval: float = 0.05,
              message: Optional[str] = None) -> None:
    """Fails as soon as `predicate` is falsy during the next `duration` seconds."""
    start = time.monotonic()
    while True:
        value = predicate()
        elapsed = time.monotonic() - start
        if not value:
            what = message or getattr(predicate, "__name__", repr(predicate))
            raise AssertionError(f"{what}: stopped holding after {elapsed:.2f} s "
                                 f"of {duration} s (value {value!r})")
        if elapsed >= duration:
            return
        time.sleep(interval)


# ---- programs --------------------------------------------------------------------------------

# Settings for the test runs only: no accessibility bus, no settings daemon, no GPU compositing
# (cheaper under Xvfb), and a known language unless a test asks for another.
TEST_ENV = {
    "NO_AT_BRIDGE": "1",
    "GSETTINGS_BACKEND": "memory",
    "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
    "LANG": "C.UTF-8",
    "LANGUAGE": None,
    "LC_ALL": None,
    "LC_MESSAGES": None,
}

XDG_DIRS = {
    "HOME": "home",
    "XDG_CONFIG_HOME": "config",
    "XDG_DATA_HOME": "data",
    "XDG_CACHE_HOME": "cache",
    "XDG_STATE_HOME": "state",
    "XDG_RUNTIME_DIR": "runtime",
}

EnvChanges = Optional[Mapping[str, Optional[str]]]


def _apply(env: dict, changes: EnvChanges) -> dict:
    for name, value in (changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


class Program:
    """A started program. Its output goes to files that stay readable while it runs."""

    def __init__(self, argv: list[str], env: dict, logs: Path, name: str, *,
                 pipes: bool = False, cwd: Optional[Path] = None):
        self.argv = [str(a) for a in argv]
        self.name = name
        self.stdout_path = logs / f"{name}.stdout"
        self.stderr_path = logs / f"{name}.stderr"
        self._stdout_file = None if pipes else open(self.stdout_path, "wb")
        self._stderr_file = open(self.stderr_path, "wb")
        # Its own process group, so that the web view's helper processes end with it.
        self.proc = subprocess.Popen(
            self.argv, env=env, process_group=0, cwd=cwd,
            stdin=subprocess.PIPE if pipes else subprocess.DEVNULL,
            stdout=subprocess.PIPE if pipes else self._stdout_file,
            stderr=self._stderr_file)
        self.started = time.monotonic()

    @property
    def pid(self) -> int:
        return self.proc.pid

    @property
    def returncode(self) -> Optional[int]:
        return self.proc.poll()

    def alive(self) -> bool:
        return self.proc.poll() is None

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def wait(self, timeout: float) -> int:
        """Waits for the program to end by itself and returns its status."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"{self.name} still running after {timeout} s") from None

    def signal(self, sig: int):
        if self.alive():
            self.proc.send_signal(sig)

    def terminate(self, timeout: float = 5.0) -> int:
        """SIGTERM, then SIGKILL after `timeout` s; returns the status (negative: the signal)."""
        self.signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._kill_group()
            status = self.proc.wait(5)
        self._kill_group()
        self._close_files()
        return status

    def kill(self) -> int:
        self._kill_group()
        status = self.proc.wait(5)
        self._close_files()
        return status

    def _kill_group(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def _close_files(self):
        for f in (self._stdout_file, self._stderr_file):
            if f is not None and not f.closed:
                f.close()

    def windows(self, name: Optional[str] = None):
        """The program's X windows (mapped or not), optionally those whose title matches."""
        import xwindows
        return xwindows.search(pid=self.pid, name=name)

    def main_window(self, timeout: float = 15.0, title: str = "Ostrel"):
        """Waits for the program's top-level window titled `title` and returns it. (The toolkit
        makes the X window when the window is first shown or realised; a window that was never
        shown may have none.)"""
        import xwindows

        def found():
            if not self.alive():
                raise AssertionError(f"{self.name} ended (status {self.returncode}) before its "
                                     f"window appeared; stderr:\n{self.stderr()[-4000:]}")
            return xwindows.pick_toplevel(self.windows(name=f"^{_regex_escape(title)}$"))
        return wait_until(found, timeout, message=f"window {title!r} of {self.name}")

    def describe(self) -> str:
        status = "running" if self.alive() else f"ended with status {self.returncode}"
        return (f"{self.name} (pid {self.pid}, {status}): {' '.join(self.argv)}\n"
                f"--- stdout ---\n{self.stdout()[-8000:]}\n--- stderr ---\n{self.stderr()[-8000:]}")


def _regex_escape(text: str) -> str:
    import re
    return re.escape(text)


# ---- the probe's control channel -------------------------------------------------------------


# The raw poster of the probe and the shell's harness program (see raw_post_extension.cpp).
RAW_POST = """
const message = (%s);
return await Promise.race([
  new Promise((resolve) => __e2eRawPost(message, (text, error) =>
    resolve(text == null ? {rejected: String(error)} : JSON.parse(text)), %s)),
  new Promise((resolve) => setTimeout(() => resolve("unanswered"), %d)),
]);
"""


class ProbeError(AssertionError):
    """The probe answered a request with ok: false."""

    def __init__(self, reply: dict):
        super().__init__(f"probe error: {reply.get('error')!r}")
        self.reply = reply
        self.error = reply.get("error")


class ProbeClosed(AssertionError):
    """The probe ended (or closed its output) before answering."""


Match = Union[Mapping[str, Any], Callable[[dict], bool]]


def _matcher(match: Match) -> Callable[[dict], bool]:
    if callable(match):
        return match
    expected = dict(match)
    return lambda message: all(message.get(k) == v for k, v in expected.items())


class Probe(Program):
    """The launcher with a control channel. Each stdin line is {"id", "eval"}; stdout carries the
    replies {"id", "ok", "value" | "error"} and events {"event", ...}. Every line is kept."""

    def __init__(self, argv: list[str], env: dict, logs: Path, name: str, *,
                 cwd: Optional[Path] = None):
        super().__init__(argv, env, logs, name, pipes=True, cwd=cwd)
        self._cond = threading.Condition()
        self._ids = itertools.count(1)
        self._write_lock = threading.Lock()
        self.lines: list[str] = []
        self.events: list[dict] = []
        self._event_times: list[float] = []  # time.monotonic() when each event was read
        self._replies: dict[int, dict] = {}
        self._closed = False
        self._reader = threading.Thread(target=self._read, name=f"{name}-stdout", daemon=True)
        self._reader.start()

    def _read(self):
        with open(self.stdout_path, "w") as copy:
            for raw in self.proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                copy.write(line + "\n")
                copy.flush()
                try:
                    message = json.loads(line)
                except ValueError:
                    message = None
                with self._cond:
                    self.lines.append(line)
                    if isinstance(message, dict):
                        if "event" in message:
                            self.events.append(message)
                            self._event_times.append(time.monotonic())
                        elif isinstance(message.get("id"), int):
                            self._replies[message["id"]] = message
                    self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def stdout(self) -> str:
        with self._cond:
            return "\n".join(self.lines)

    # -- requests --

    def send(self, message: dict):
        """Writes one raw line to the probe."""
        data = (json.dumps(message) + "\n").encode()
        with self._write_lock:
            try:
                self.proc.stdin.write(data)
                self.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                raise ProbeClosed(f"{self.name} no longer reads its input\n{self.describe()}") \
                    from None

    def request(self, body: str, timeout: float = 10.0) -> dict:
        """Runs `body` in the page and returns the whole reply."""
        ident = next(self._ids)
        self.send({"id": ident, "eval": body})
        deadline = time.monotonic() + timeout
        with self._cond:
            while ident not in self._replies:
                if self._closed:
                    raise ProbeClosed(f"{self.name} ended before answering request {ident}\n"
                                      f"{self.describe()}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout(f"{self.name}: no answer to request {ident} within "
                                      f"{timeout} s: {body[:200]!r}\n{self.describe()}")
                self._cond.wait(left)
            return self._replies.pop(ident)

    def eval(self, body: str, timeout: float = 10.0) -> Any:
        """Runs `body` (the body of an async function) in the page and returns its value;
        raises ProbeError when it throws."""
        reply = self.request(body, timeout)
        if not reply.get("ok"):
            raise ProbeError(reply)
        return reply.get("value")

    def raw_post(self, message_js: str, patience: float = 5.0, name: str = "veneer:call") -> Any:
        """Sends the value of the JS expression `message_js` to the window as the shell's
        web-process extension sends a call, with whatever key and form it has (see
        raw_post_extension.cpp), and gives back the decoded answer: {"rejected": ...} when the
        window took no such message, "unanswered" after `patience` seconds without an answer."""
        return self.eval(RAW_POST % (message_js, json.dumps(name), patience * 1000),
                         timeout=patience + 60)

    def collect_garbage(self):
        """Has the page's web process collect its script heap at once (see
        raw_post_extension.cpp)."""
        self.eval("__e2eCollectGarbage(); return true")

    def invoke(self, cmd: str, args: Optional[dict] = None, options: Optional[dict] = None,
               timeout: float = 10.0) -> Any:
        """Calls a native command over the page's bridge; raises ProbeError when it rejects."""
        return self.eval(f"return await window.__VENEER__.invoke({json.dumps(cmd)}, "
                         f"{json.dumps(args or {})}, {json.dumps(options or {})});", timeout)

    # -- events --

    def seen_at(self, event: dict) -> float:
        """When the test read `event` (one of `events`), in time.monotonic(): the moment to time
        what the event triggers from, whatever the program's start took."""
        with self._cond:
            for index, known in enumerate(self.events):
                if known is event:
                    return self._event_times[index]
        raise ValueError(f"not an event of {self.name}: {event!r}")

    def mark(self) -> int:
        """A position in the event list, to wait for events that come after it."""
        with self._cond:
            return len(self.events)

    def wait_event(self, match: Match, timeout: float = 10.0, *, after: int = 0) -> dict:
        """The first event at or after position `after` that matches (a dict of expected values,
        or a predicate)."""
        test = _matcher(match)
        deadline = time.monotonic() + timeout
        with self._cond:
            seen = after
            while True:
                for event in self.events[seen:]:
                    if test(event):
                        return event
                seen = max(seen, len(self.events))
                if self._closed:
                    raise ProbeClosed(f"{self.name} ended before the event {match!r}\n"
                                      f"{self.describe()}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout(f"{self.name}: no event matching {match!r} within "
                                      f"{timeout} s; events: {self.events[after:]!r}")
                self._cond.wait(left)

    def wait_ready(self, timeout: float = 15.0) -> dict:
        return self.wait_event({"event": "ready"}, timeout)

    def wait_page_load(self, url: Union[str, Callable[[str], bool], None] = None, *,
                       kind: str = "finished", timeout: float = 15.0, after: int = 0) -> dict:
        """A page-load event of `kind` whose address starts with `url` (or satisfies it)."""
        if url is None:
            accept = lambda u: True  # noqa: E731
        elif callable(url):
            accept = url
        else:
            accept = lambda u: u.startswith(url)  # noqa: E731
        return self.wait_event(
            lambda e: e.get("event") == "page-load" and e.get("kind") == kind
            and accept(str(e.get("url", ""))),
            timeout, after=after)

    def close_input(self):
        """Closes the probe's input, as a controller that has nothing more to ask does."""
        with self._write_lock:
            try:
                if self.proc.stdin and not self.proc.stdin.closed:
                    self.proc.stdin.close()
            except OSError:
                pass

    def terminate(self, timeout: float = 5.0) -> int:
        self.close_input()
        status = super().terminate(timeout)
        self._reader.join(timeout=5)
        return status


# ---- starting programs -----------------------------------------------------------------------


class Launcher:
    """Starts the programs of one test with fresh XDG folders, and stops them at the end."""

    def __init__(self, root: Path, *, ostrel_bin: Optional[str] = None,
                 ostrel_probe: Optional[str] = None):
        self.root = Path(root)
        self.dirs = {}
        for variable, folder in XDG_DIRS.items():
            path = self.root / folder
            path.mkdir(parents=True, exist_ok=True)
            self.dirs[variable] = path
        self.dirs["XDG_RUNTIME_DIR"].chmod(0o700)
        self.logs = self.root / "logs"
        self.logs.mkdir(exist_ok=True)
        self.env = _apply(dict(os.environ), TEST_ENV)
        self.env.update({k: str(v) for k, v in self.dirs.items()})
        # Absolute, since a program may be started in another folder than the runner's.
        self.ostrel_bin = os.path.abspath(ostrel_bin) if ostrel_bin else ostrel_bin
        self.ostrel_probe = os.path.abspath(ostrel_probe) if ostrel_probe else ostrel_probe
        self.programs: list[Program] = []
        self._names = itertools.count(1)

    def _name(self, argv: Iterable[str]) -> str:
        return f"{next(self._names):02d}-{Path(str(list(argv)[0])).name}"

    def start(self, argv: list[str], *, env: EnvChanges = None,
              name: Optional[str] = None) -> Program:
        """Starts any program in the test's environment (with `env` changes; None removes)."""
        program = Program(argv, _apply(dict(self.env), env), self.logs, name or self._name(argv))
        self.programs.append(program)
        return program

    def start_ostrel(self, *, env: EnvChanges = None, args: Iterable[str] = ()) -> Program:
        """Starts the launcher built for the test host."""
        if not self.ostrel_bin:
            raise AssertionError("OSTREL_BIN is not set (ctest sets it to the ostrel-test build)")
        return self.start([self.ostrel_bin, *args], env=env)

    def start_probe(self, *, env: EnvChanges = None, argv: Optional[list[str]] = None,
                    cwd: Optional[Path] = None) -> Probe:
        """Starts the probe (the launcher with a control channel), or `argv` speaking the same
        protocol; in the folder `cwd` when given, else in the test runner's own."""
        if argv is None:
            if not self.ostrel_probe:
                raise AssertionError("OSTREL_PROBE is not set (ctest sets it when the "
                                     "ostrel-probe target exists)")
            argv = [self.ostrel_probe]
        probe = Probe(argv, _apply(dict(self.env), env), self.logs, self._name(argv), cwd=cwd)
        self.programs.append(probe)
        return probe

    def stop_all(self):
        for program in reversed(self.programs):
            program.terminate()

    def describe(self) -> str:
        return "\n\n".join(p.describe() for p in self.programs)


# ---- the recording opener --------------------------------------------------------------------


def _unescape(field: str) -> str:
    out, chars = [], iter(field)
    for c in chars:
        if c != "\\":
            out.append(c)
            continue
        nxt = next(chars, "")
        out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(nxt, "\\" + nxt))
    return "".join(out)


def viewable(program) -> Optional[Any]:
    """The program's visible window titled Ostrel (an xwindows.Window), or None: a hidden window
    has no mapped X window, and before its first showing none at all."""
    for window in program.windows(name="^Ostrel$"):
        try:
            if window.is_viewable():
                return window
        except RuntimeError:  # gone between the listing and the look
            continue
    return None


class OpenerLog:
    """The calls of /usr/bin/xdg-open since this reader was made (the log spans the whole run,
    so each test sees only its own calls)."""

    def __init__(self, log_path: str, details_path: str):
        self.log_path = Path(log_path)
        self.details_path = Path(details_path)
        self._skip = len(self._all_calls())
        self._skip_details = len(self._all_details())

    def _lines(self, path: Path) -> list[str]:
        text = path.read_bytes().decode("utf-8", "surrogateescape") if path.exists() else ""
        lines = text.split("\n")
        return lines[:-1]  # a line still being written has no newline yet

    def _all_calls(self) -> list[list[str]]:
        return [[_unescape(f) for f in line.split("\t")] if line else []
                for line in self._lines(self.log_path)]

    def _all_details(self) -> list[dict]:
        return [json.loads(line) for line in self._lines(self.details_path) if line]

    def calls(self) -> list[list[str]]:
        """One list of arguments per call, in order."""
        return self._all_calls()[self._skip:]

    def details(self) -> list[dict]:
        """Per call: argv, pid, ppid, sid, pgid, stdin/stdout/stderr targets, cwd, time."""
        return self._all_details()[self._skip_details:]

    def wait_for_calls(self, count: int = 1, timeout: float = 10.0) -> list[list[str]]:
        return wait_until(lambda: len(self.calls()) >= count and self.calls(), timeout,
                          message=f"{count} call(s) of the system opener")
