"""The harness itself, inside its sandbox: the stand-in and its certificate, the hosts mapping, the
recording opener, private folders, the display and session bus, the window helpers and the probe
client."""

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

import harness
import standin as standin_module
import xwindows

HERE = Path(__file__).resolve().parent
CA_NAME = "Ostrel e2e throwaway CA"


def fetch(url, method="GET", *, headers=None, data=None, timeout=5.0):
    """(status, headers, body) with the system's default trust; HTTP errors are answers too."""
    request = urllib.request.Request(url, method=method, headers=headers or {}, data=data)
    try:
        with urllib.request.urlopen(request, timeout=timeout,
                                    context=ssl.create_default_context()) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def test_standin_answers_with_a_certificate_the_system_trusts(standin):
    for host in standin_module.HOSTS:
        for method in ("HEAD", "GET"):
            status, headers, body = fetch(f"https://{host}/?desktop=1", method)
            assert status == 200, (host, method)
            assert headers["Content-Type"].startswith("text/html")
            assert body == (b"" if method == "HEAD" else standin_module.HOME_PAGE.encode())

    # Command-line clients read the same bundle.
    curl = subprocess.run(["curl", "-sS", "--max-time", "5", "-o", "/dev/null", "-w", "%{http_code}",
                           "https://www.ostrel.test/?desktop=1"], capture_output=True, text=True)
    assert (curl.returncode, curl.stdout) == (0, "200"), curl.stderr

    # The certificate comes from the throwaway CA, for both names.
    with socket.create_connection(("127.0.0.1", 443), timeout=5) as raw:
        with ssl.create_default_context().wrap_socket(raw, server_hostname="ostrel.test") as tls:
            cert = tls.getpeercert()
    assert dict(x[0] for x in cert["issuer"])["commonName"] == CA_NAME
    assert {("DNS", "www.ostrel.test"), ("DNS", "ostrel.test")} <= set(cert["subjectAltName"])

    seen = [(r.scheme, r.method, r.path, r.host) for r in standin.requests]
    assert seen[:4] == [("https", m, "/?desktop=1", h)
                        for h in standin_module.HOSTS for m in ("HEAD", "GET")]
    assert standin.errors == []


@pytest.mark.parametrize("mode, outcome", [
    ("up", 200),
    ("status500", 500),
    ("hang", "no answer"),
    ("down", "refused"),
])
def test_standin_modes(standin, mode, outcome):
    url = "https://www.ostrel.test/?desktop=1"
    # A connection kept alive from before the switch gets the new mode's treatment too.
    kept = http.client.HTTPSConnection("www.ostrel.test", 443, timeout=1.5,
                                       context=ssl.create_default_context())
    kept.request("GET", "/")
    assert kept.getresponse().read() == standin_module.HOME_PAGE.encode()

    standin.mode = mode
    if isinstance(outcome, int):
        assert fetch(url)[0] == outcome
        kept.request("GET", "/")
        assert kept.getresponse().status == outcome
    elif outcome == "no answer":
        with pytest.raises((TimeoutError, socket.timeout)):
            fetch(url, timeout=1.5)
        kept.request("GET", "/")
        with pytest.raises((TimeoutError, socket.timeout)):
            kept.getresponse()
    else:
        with pytest.raises(urllib.error.URLError) as raised:
            fetch(url, timeout=1.5)
        assert isinstance(raised.value.reason, ConnectionRefusedError)
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", 8080), timeout=1.5)
        with pytest.raises((http.client.HTTPException, OSError)):
            kept.request("GET", "/")
            kept.getresponse()
    kept.close()

    received = [r for r in standin.requests if r.mode == mode]
    assert len(received) == {"up": 3, "status500": 2, "hang": 2, "down": 0}[mode]

    standin.mode = "up"  # every mode comes back
    assert fetch(url)[0] == 200


def plain_exchange(path: str) -> bytes:
    """What the stand-in's plain HTTP port sends back for a GET of `path`, up to its close (a TLS
    client would hide a reset as an early end)."""
    with socket.create_connection(("127.0.0.1", 8080), timeout=5) as raw:
        raw.sendall(f"GET {path} HTTP/1.1\r\nHost: www.ostrel.test\r\n\r\n".encode())
        received = b""
        while chunk := raw.recv(4096):
            received += chunk
        return received


# The modes that make a request fail: the connection is reset, or answered with bytes that are no
# HTTP response, on either port.
@pytest.mark.parametrize("mode", ["reset", "garbage"])
def test_standin_request_failure_modes(standin, mode):
    kept = http.client.HTTPSConnection("www.ostrel.test", 443, timeout=5,
                                       context=ssl.create_default_context())
    kept.request("GET", "/")
    assert kept.getresponse().read() == standin_module.HOME_PAGE.encode()

    standin.mode = mode
    if mode == "reset":
        with pytest.raises(ConnectionResetError):
            plain_exchange("/?desktop=1")
    else:
        assert plain_exchange("/?desktop=1") == standin_module.GARBAGE
    # Over TLS, and on a connection kept alive from before the switch.
    kept.request("GET", "/")
    with pytest.raises((http.client.HTTPException, OSError)):
        kept.getresponse()
    kept.close()
    assert [(r.scheme, r.path, r.mode) for r in standin.requests[1:]] == \
        [("http", "/?desktop=1", mode), ("https", "/", mode)]

    standin.mode = "up"
    assert fetch("https://www.ostrel.test/?desktop=1")[0] == 200


# The modes that make the TLS handshake fail: the stand-in refuses it, shows a certificate the
# client refuses, or resets the connection before it. No request is made; a connection kept alive
# from before the switch ends too.
@pytest.mark.parametrize("mode, error", [
    ("tls_refused", ssl.SSLError),
    ("untrusted", ssl.SSLCertVerificationError),
    ("reset_on_connect", ConnectionResetError),
])
def test_standin_handshake_failure_modes(standin, mode, error):
    kept = http.client.HTTPSConnection("www.ostrel.test", 443, timeout=5,
                                       context=ssl.create_default_context())
    kept.request("GET", "/")
    assert kept.getresponse().read() == standin_module.HOME_PAGE.encode()

    standin.mode = mode
    with socket.create_connection(("127.0.0.1", 443), timeout=5) as raw:
        with pytest.raises(error) as raised:
            ssl.create_default_context().wrap_socket(raw, server_hostname="www.ostrel.test")
    if mode == "tls_refused":
        assert "HANDSHAKE_FAILURE" in str(raised.value)
    with pytest.raises((http.client.HTTPException, OSError)):
        kept.request("GET", "/")
        kept.getresponse()
    kept.close()
    # The stand-in's side of a refused certificate may end after the client's.
    standin.wait_for_failed_handshake(5)
    assert [m for _, m in standin.failed_handshakes] == [mode]
    assert len(standin.requests) == 1
    assert standin.errors == []
    # Plain HTTP has no handshake: it answers as in mode "up".
    assert fetch("http://www.ostrel.test:8080/?desktop=1")[0] == 200

    standin.mode = "up"
    assert fetch("https://www.ostrel.test/?desktop=1")[0] == 200


def test_standin_fails_single_requests_in_mode_up(standin):
    standin.route("/page", "page")
    standin.fail_on("GET", "/page", "garbage")
    standin.fail_on("GET", "/?desktop=1", "reset")
    with pytest.raises(ConnectionResetError):
        plain_exchange("/?desktop=1")
    assert plain_exchange("/page") == standin_module.GARBAGE
    # Another method, another query or another path is answered.
    assert fetch("https://www.ostrel.test/?desktop=1", "HEAD")[0] == 200
    assert fetch("https://www.ostrel.test/?desktop=2")[0] == 200
    assert fetch("https://www.ostrel.test/page?x")[2] == b"page"
    standin.fail_on("GET", "/page", None)
    assert fetch("https://www.ostrel.test/page")[2] == b"page"
    with pytest.raises(ValueError):
        standin.fail_on("GET", "/page", "hang")


def test_standin_holds_single_requests_until_its_mode_changes(standin):
    standin.hang_on("GET", "/page")
    held = http.client.HTTPSConnection("www.ostrel.test", 443, timeout=5,
                                       context=ssl.create_default_context())
    held.request("GET", "/page")
    standin.wait_for_request(lambda r: r.path == "/page", 5)
    # Another method or path is answered meanwhile.
    assert fetch("https://www.ostrel.test/page", "HEAD")[0] == 404
    assert fetch("https://www.ostrel.test/?desktop=1")[0] == 200
    # A switch of mode ends the held request without an answer.
    standin.mode = "reset"
    with pytest.raises((http.client.HTTPException, OSError)):
        held.getresponse()
    held.close()
    standin.mode = "up"
    # Released, the request is answered again.
    standin.hang_on("GET", "/page", hold=False)
    assert fetch("https://www.ostrel.test/page")[0] == 404


@pytest.mark.parametrize("delay", [0.0, 1.0])
def test_standin_drop_mode_closes_each_request_unanswered_after_its_delay(standin, delay):
    standin.mode = "drop"
    standin.drop_delay = delay
    connection = http.client.HTTPSConnection("www.ostrel.test", 443, timeout=5,
                                             context=ssl.create_default_context())
    sent = time.monotonic()
    connection.request("HEAD", "/?desktop=1")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
        connection.getresponse()
    failed = time.monotonic()
    connection.close()
    assert delay <= failed - sent < delay + 3.0
    [request] = standin.requests
    assert (request.method, request.path, request.mode) == ("HEAD", "/?desktop=1", "drop")
    assert request.time - sent < 3.0


@pytest.mark.parametrize("url, status, content", [
    ("https://www.ostrel.test/report.html", 200, b'id="report"'),
    ("https://ostrel.test/report.html?x=1", 200, b'id="report"'),
    ("http://www.ostrel.test:8080/?desktop=1", 200, standin_module.HOME_TITLE.encode()),
    ("http://www.ostrel.test:8080/report.html", 200, b'id="report"'),
    ("https://www.ostrel.test/routed", 201, b"routed"),
    ("https://www.ostrel.test/missing.html", 404, b""),
    ("https://www.ostrel.test/..%2fconftest.py", 404, b""),
    ("https://www.ostrel.test/%2e%2e/standin.py", 404, b""),
])
def test_standin_serves_pages(standin, url, status, content):
    standin.route("/routed", "routed", status=201, content_type="text/plain")
    got_status, _, body = fetch(url)
    assert got_status == status
    assert content in body


def test_report_endpoint_takes_posts_from_a_page_origin(standin):
    origin = "https://www.ostrel.test"
    for base in ("https://www.ostrel.test", "http://www.ostrel.test:8080"):
        status, headers, _ = fetch(f"{base}/__report", "OPTIONS", headers={
            "Origin": origin, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        assert status == 204
        assert headers["Access-Control-Allow-Origin"] == origin
        assert "POST" in headers["Access-Control-Allow-Methods"]
        assert "content-type" in headers["Access-Control-Allow-Headers"]

        sent = {"from": base, "values": [1, "two", None]}
        status, headers, _ = fetch(f"{base}/__report", "POST", data=json.dumps(sent).encode(),
                                   headers={"Origin": origin, "Content-Type": "application/json"})
        assert status == 204
        assert headers["Access-Control-Allow-Origin"] == origin
        report = standin.wait_for_report(lambda r, sent=sent: r.body == sent, timeout=5)
        assert report.origin == origin
    assert len(standin.reports) == 2


def test_hosts_map_to_loopback_in_a_private_network():
    for name in ("www.ostrel.test", "ostrel.test", "localhost"):
        assert socket.gethostbyname(name) == "127.0.0.1", name
    # IPv4-only look-ups that ask for a configured address family (as GLib's do) work too.
    found = socket.getaddrinfo("www.ostrel.test", 443, socket.AF_INET, socket.SOCK_STREAM, 0,
                               socket.AI_ADDRCONFIG)
    assert {f[4][0] for f in found} == {"127.0.0.1"}
    assert [name for _, name in socket.if_nameindex()] == ["lo"]


def test_system_opener_is_the_recording_standin(opener):
    calls = [
        ["https://elsewhere.test/a b?x=1#top"],
        ["mailto:someone@elsewhere.test", "tab\there", "back\\slash", "new\nline", ""],
    ]
    for args in calls:
        # A session of its own: in a container the session of the test itself may be led from
        # outside the container, where getsid() reads 0.
        done = subprocess.run(["/usr/bin/xdg-open", *args], capture_output=True, timeout=10,
                              start_new_session=True)
        assert done.returncode == 0, done.stderr
    assert opener.calls() == calls
    details = opener.details()
    assert [d["argv"] for d in details] == calls
    assert all(d["pid"] > 1 and d["sid"] == d["pid"] for d in details)
    # A reader made later sees only what comes after it.
    assert harness.OpenerLog(os.environ["E2E_OPENER_LOG"], os.environ["E2E_OPENER_DETAILS"]).calls() == []


def test_folders_are_private(launcher, tmp_path):
    tmp = Path(os.environ["E2E_TMP"])
    mounts = [line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines()]
    assert str(tmp) in mounts  # a tmpfs that ends with the sandbox
    for variable in ("HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                     "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        assert Path(os.environ[variable]).is_relative_to(tmp), variable

    # A program the launcher starts gets this test's own, empty folders.
    program = launcher.start(["/usr/bin/env"])
    assert program.wait(10) == 0
    seen = dict(line.split("=", 1) for line in program.stdout().splitlines() if "=" in line)
    for variable in harness.XDG_DIRS:
        folder = Path(seen[variable])
        assert folder.is_relative_to(tmp_path) and folder.is_dir(), variable
        assert folder != Path(os.environ[variable])
        assert list(folder.iterdir()) == [], variable
    assert os.stat(seen["XDG_RUNTIME_DIR"]).st_mode & 0o777 == 0o700
    assert seen["DISPLAY"] == os.environ["DISPLAY"]
    assert seen["DBUS_SESSION_BUS_ADDRESS"] == os.environ["DBUS_SESSION_BUS_ADDRESS"]


def test_display_and_session_bus():
    info = subprocess.run(["xdpyinfo"], capture_output=True, text=True, timeout=10)
    assert info.returncode == 0, info.stderr
    assert "dimensions:    1920x1080 pixels" in info.stdout
    assert xwindows.screen_size() == (1920, 1080)
    bus = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                         capture_output=True, text=True, timeout=10)
    assert bus.returncode == 0, bus.stderr


def test_window_helpers_follow_a_real_window(launcher, window_manager, screenshot):
    assert window_manager == "Openbox"
    program = launcher.start(["xmessage", "-name", "e2e-helper", "-title", "helper window",
                              "-geometry", "+200+150", "a window for the helpers"])
    window = harness.wait_until(lambda: xwindows.pick_toplevel(xwindows.search(classname="^e2e-helper$")),
                                10, message="the helper window")
    harness.wait_until(window.is_viewable, 10)
    assert window.title() == "helper window"
    assert window.wm_class() == ("e2e-helper", "Xmessage")
    g = window.geometry()
    assert g.width > 50 and g.height > 20

    window.activate()
    harness.wait_until(lambda: xwindows.active_window() == window, 5, message="activation")

    xwindows.xdotool("windowunmap", "--sync", str(window.id))
    assert window.map_state() == "IsUnMapped"
    assert xwindows.search(classname="^e2e-helper$") == [window]  # still found while hidden
    assert xwindows.search(classname="^e2e-helper$", visible_only=True) == []
    xwindows.xdotool("windowmap", "--sync", str(window.id))
    harness.wait_until(window.is_viewable, 5)

    shot = screenshot("helpers")
    size = subprocess.run(["identify", "-format", "%wx%h", str(shot)], capture_output=True,
                          text=True, timeout=30)
    assert size.stdout == "1920x1080"
    assert len(xwindows.pixel(g.x + 5, g.y + 5)) == 3

    window.request_close()  # through the window manager, as the user would
    assert program.wait(10) is not None
    harness.wait_until(lambda: not window.exists(), 5, message="the window to go")


def test_probe_client_against_a_stand_in(launcher):
    probe = launcher.start_probe(argv=[sys.executable, str(HERE / "fake_probe.py")])
    probe.wait_ready(timeout=10)
    start = "veneer://localhost/index.html"
    assert probe.wait_page_load(start, kind="started")["url"] == start
    assert probe.wait_page_load(start)["url"] == start
    assert "a line that is not JSON" in probe.lines

    mark = probe.mark()
    # Concurrent requests, answered out of order, each reach their own caller.
    values = [[1, {"a": "b"}], "text", None]
    results = [...] * len(values)

    def ask(i):
        results[i] = probe.eval(f"return {json.dumps(values[i])}")
    threads = [threading.Thread(target=ask, args=(i,)) for i in range(len(values))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert results == values
    event = probe.wait_event(lambda e: e.get("url", "").startswith("https://"), after=mark)
    assert event["kind"] == "finished"

    with pytest.raises(harness.ProbeError) as refused:
        probe.eval("throw Command nothing not found")
    assert refused.value.error == "Command nothing not found"
    with pytest.raises(harness.WaitTimeout):
        probe.eval("never", timeout=0.5)
    with pytest.raises(harness.WaitTimeout):
        probe.wait_event({"event": "nothing"}, timeout=0.3)

    probe.close_input()
    assert probe.wait(10) == 0  # with nothing more to answer, the stand-in ends by itself
    with pytest.raises(harness.ProbeClosed):
        probe.eval("return 1")
