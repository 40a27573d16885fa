"""A stand-in for Ostrel's remote application, for the end-to-end tests.

An HTTPS server on 127.0.0.1:443 (and plain HTTP on 127.0.0.1:8080) that answers for
www.ostrel.test and ostrel.test inside the test sandbox, where the hosts file sends both names to
127.0.0.1 and the system bundle trusts the certificate. A test switches its mode:

    up         answers every request: "/" (any query) is a small HTML page, files of pages/ are
               served at their paths, POST /__report stores the JSON a page sends
    status500  answers 500 to everything
    hang       reads each request and never answers (the connection stays open until the mode
               changes or the stand-in stops)
    drop       reads each request and closes the connection without an answer, after
               `drop_delay` seconds (0 unless a test sets it): a check that fails, at once or late
    down       the ports are closed: connections are refused
    reset      reads each request and resets the connection (TCP RST) without an answer
    garbage    reads each request and answers bytes that are no HTTP response, then closes
    tls_refused
               refuses the TLS handshake with a fatal alert (the HTTP port answers as in "up")
    untrusted  shakes hands with a certificate of its own that nobody trusts (the HTTP port
               answers as in "up")
    reset_on_connect
               accepts each TLS connection and resets it (TCP RST) before the handshake (the HTTP
               port answers as in "up")

Switching to tls_refused, untrusted or reset_on_connect ends the open connections, so that a
client has to shake hands again. `fail_on(method, path, how)` makes single requests fail in mode "up" as modes
"reset", "garbage" or "drop" do.

Every request is recorded (method, path, host header and more) so a test can assert on what the
program asked for.

Run it by hand inside the sandbox with `/usr/bin/python3 standin.py [--mode up]`.
"""

from __future__ import annotations

import argparse
import dataclasses
import http.server
import json
import mimetypes
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Callable, Optional

MODES = ("up", "status500", "hang", "drop", "down", "reset", "garbage", "tls_refused",
         "untrusted", "reset_on_connect")
# Modes that act on the TLS handshake, before any request.
HANDSHAKE_MODES = ("tls_refused", "untrusted", "reset_on_connect")
# How single requests can be made to fail (see StandIn.fail_on).
FAILURES = ("reset", "garbage", "drop")
HOSTS = ("www.ostrel.test", "ostrel.test")
PAGES_DIR = Path(__file__).resolve().parent / "pages"
REPORT_PATH = "/__report"

# The stand-in's own home page. The marker lets a test tell it from any other page.
HOME_TITLE = "Ostrel stand-in"
HOME_PAGE = (
    "<!DOCTYPE html>\n"
    '<html lang="en"><head><meta charset="utf-8"><title>' + HOME_TITLE + "</title></head>\n"
    '<body><h1 id="standin">' + HOME_TITLE + "</h1></body></html>\n"
)

# Bounds on what a misbehaving client can make the stand-in hold.
MAX_BODY = 1 << 20
HANG_LIMIT = 120.0
IDLE_TIMEOUT = 30.0
HANDSHAKE_TIMEOUT = 10.0

# What mode "garbage" answers: no status line, binary bytes, then the end of the connection.
GARBAGE = b"\x00\x17\x03garbled\xff\xfe\x01 no status line here\r\n\r\n\x7f\x80"
# A TLS record holding a fatal "handshake failure" alert, as a server sends that accepts none of
# the client's offers.
HANDSHAKE_FAILURE_ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28])


@dataclasses.dataclass(frozen=True)
class Request:
    """One request as the stand-in received it."""

    scheme: str  # "https" or "http"
    port: int
    method: str
    path: str  # the request target as sent, query included ("/?desktop=1")
    host: Optional[str]  # the Host header
    headers: dict  # lower-case names
    body: bytes
    mode: str  # the mode that answered it
    time: float  # time.monotonic()

    @property
    def url_path(self) -> str:
        return urllib.parse.urlsplit(self.path).path

    @property
    def query(self) -> dict:
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)


@dataclasses.dataclass(frozen=True)
class Report:
    """A JSON body a page posted to /__report."""

    origin: Optional[str]
    host: Optional[str]
    body: object  # the parsed JSON, or the text when it is not JSON
    raw: bytes
    time: float


@dataclasses.dataclass(frozen=True)
class Route:
    status: int
    body: bytes
    content_type: str
    headers: dict
    cut_after: Optional[int] = None


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, standin: "StandIn", scheme: str, tls: Optional[ssl.SSLContext]):
        self.standin = standin
        self.scheme = scheme
        self.tls = tls
        super().__init__(address, _Handler)

    def finish_request(self, request, client_address):
        # The handshake happens here, on the connection's own thread, so that a slow or failing
        # client never holds up the accept loop.
        conn = request
        if self.tls is not None:
            request.settimeout(HANDSHAKE_TIMEOUT)
            mode = self.standin.mode
            if mode == "tls_refused":
                _refuse_handshake(request)
                self.standin._note_failed_handshake(mode)
                return
            if mode == "reset_on_connect":
                _reset_on_close(request)
                request.close()
                self.standin._note_failed_handshake(mode)
                return
            tls = self.standin._untrusted_tls() if mode == "untrusted" else self.tls
            try:
                conn = tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                if mode == "untrusted":
                    self.standin._note_failed_handshake(mode)  # the client refused it
                else:
                    self.standin._note_error(f"TLS handshake with {client_address}: {error}")
                request.close()
                return
        conn.settimeout(IDLE_TIMEOUT)
        self.standin._connection_opened(conn)
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            self.standin._connection_closed(conn)
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, TimeoutError, ssl.SSLError)):
            self.standin._note_error(f"{client_address}: {error!r}")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OstrelStandIn/1"
    sys_version = ""
    server: _Server

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _read_body(self) -> bytes:
        length = self.headers.get("Content-Length")
        if not length:
            return b""
        try:
            size = int(length)
        except ValueError:
            return b""
        return self.rfile.read(min(max(size, 0), MAX_BODY))

    def _dispatch(self):
        standin = self.server.standin
        body = self._read_body()
        mode = standin.mode
        standin._record(Request(
            scheme=self.server.scheme,
            port=self.server.server_address[1],
            method=self.command,
            path=self.path,
            host=self.headers.get("Host"),
            headers={k.lower(): v for k, v in self.headers.items()},
            body=body,
            mode=mode,
            time=time.monotonic(),
        ))
        if mode == "hang" or (mode == "up" and standin._holds(self.command, self.path)):
            standin._hold()
            self.close_connection = True
            return
        how = (standin._failure(self.command, self.path) if mode == "up" else None) or mode
        if how == "drop":
            time.sleep(standin.drop_delay)
            self.close_connection = True
            return
        if how == "reset":
            _reset_on_close(self.connection)
            self.close_connection = True
            return
        if how == "garbage":
            self.wfile.write(GARBAGE)
            self.close_connection = True
            return
        if mode == "status500":
            self._send(500, b"stand-in: server error\n", "text/plain; charset=utf-8")
            return
        self._answer(body)

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = _dispatch

    def _answer(self, body: bytes):
        standin = self.server.standin
        path = urllib.parse.urlsplit(self.path).path
        if path == REPORT_PATH:
            self._report(body)
            return
        route = standin._route(path)
        if route is not None:
            self._send(route.status, route.body, route.content_type, route.headers,
                       cut_after=route.cut_after)
            return
        if path == "/":
            self._send(200, HOME_PAGE.encode(), "text/html; charset=utf-8")
            return
        page = standin._page(path)
        if page is not None:
            self._send(200, page.read_bytes(), _content_type(page))
            return
        self._send(404, b"stand-in: not found\n", "text/plain; charset=utf-8")

    def _report(self, body: bytes):
        origin = self.headers.get("Origin")
        cors = {"Access-Control-Allow-Origin": origin or "*", "Vary": "Origin"}
        if self.command == "OPTIONS":
            cors["Access-Control-Allow-Methods"] = "POST, OPTIONS"
            cors["Access-Control-Allow-Headers"] = (
                self.headers.get("Access-Control-Request-Headers") or "content-type")
            cors["Access-Control-Max-Age"] = "600"
            self._send(204, b"", None, cors)
            return
        if self.command != "POST":
            self._send(405, b"stand-in: POST a JSON body\n", "text/plain; charset=utf-8",
                       dict(cors, Allow="POST, OPTIONS"))
            return
        text = body.decode("utf-8", "replace")
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = text
        self.server.standin._store_report(Report(
            origin=origin, host=self.headers.get("Host"), body=parsed, raw=body,
            time=time.monotonic()))
        self._send(204, b"", None, cors)

    def _send(self, status: int, body: bytes, content_type: Optional[str], headers=None, *,
              cut_after: Optional[int] = None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        # Nothing may come from a cache: a test's mode switch must be seen at the next request.
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body if cut_after is None else body[:cut_after])
        if cut_after is not None:
            self.wfile.flush()
            self.close_connection = True


def _content_type(path: Path) -> str:
    kind, _ = mimetypes.guess_type(path.name)
    kind = kind or "application/octet-stream"
    if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
        kind += "; charset=utf-8"
    return kind


def _refuse_handshake(request):
    """Reads the client's hello and answers it with a fatal alert."""
    try:
        if request.recv(16384):
            request.sendall(HANDSHAKE_FAILURE_ALERT)
    except OSError:
        pass
    finally:
        request.close()


def _reset_on_close(conn):
    # A zero linger time makes close() reset the connection instead of ending it in order.
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass


def _untrusted_certificate(folder: Path) -> tuple[str, str]:
    """A self-signed certificate for the product's hosts, which no bundle trusts."""
    cert, key = folder / "untrusted.crt", folder / "untrusted.key"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", f"/CN={HOSTS[0]}",
         "-addext", "subjectAltName=" + ",".join(f"DNS:{h}" for h in HOSTS),
         "-keyout", str(key), "-out", str(cert)],
        check=True, capture_output=True)
    return str(cert), str(key)


def _server_context(cert: str, key: str) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


class StandIn:
    """The stand-in server. Thread-safe; start() and stop() may be called repeatedly."""

    def __init__(self, cert: str, key: str, *, address: str = "127.0.0.1",
                 https_port: int = 443, http_port: Optional[int] = 8080,
                 pages_dir: Path = PAGES_DIR):
        self._tls = _server_context(cert, key)
        self._address = address
        self._https_port = https_port
        self._http_port = http_port
        self._pages_dir = Path(pages_dir).resolve()
        self._cond = threading.Condition()
        self._mode = "down"
        self._servers: list[tuple[_Server, threading.Thread]] = []
        self._connections: set = set()
        self._requests: list[Request] = []
        self._reports: list[Report] = []
        self._routes: dict[str, Route] = {}
        self._held: set[tuple[str, str]] = set()
        self._failing: dict[tuple[str, str], str] = {}
        self._untrusted: Optional[ssl.SSLContext] = None
        self.drop_delay = 0.0  # seconds that mode "drop" holds a request before it closes
        self.errors: list[str] = []
        # (time.monotonic(), mode) of each handshake that failed in a mode made for it
        self._failed_handshakes: list[tuple[float, str]] = []

    # ---- life ------------------------------------------------------------------------------

    def start(self, mode: str = "up") -> "StandIn":
        self.mode = mode if mode != "down" else "up"
        return self

    def stop(self):
        self.mode = "down"

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def mode(self) -> str:
        with self._cond:
            return self._mode

    @mode.setter
    def mode(self, mode: str):
        if mode not in MODES:
            raise ValueError(f"unknown stand-in mode {mode!r}; one of {MODES}")
        if mode == "untrusted":
            self._untrusted_tls()  # made before the switch, so no handshake waits for it
        with self._cond:
            previous = self._mode
            self._mode = mode
            self._cond.notify_all()  # releases held ("hang") requests
        if mode == "down" and previous != "down":
            self._close()
        elif mode != "down" and previous == "down":
            self._open()
        if mode in HANDSHAKE_MODES and previous != mode:
            self._abort_connections()

    def _open(self):
        listeners = [("https", self._https_port, self._tls)]
        if self._http_port is not None:
            listeners.append(("http", self._http_port, None))
        try:
            for scheme, port, tls in listeners:
                server = _Server((self._address, port), self, scheme, tls)
                thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                          name=f"standin-{scheme}", daemon=True)
                thread.start()
                self._servers.append((server, thread))
        except OSError:
            self._close()
            with self._cond:
                self._mode = "down"
            raise

    def _close(self):
        servers, self._servers = self._servers, []
        for server, thread in servers:
            server.shutdown()
            server.server_close()
            thread.join(timeout=5)
        # Connections a client keeps alive would otherwise outlive the closed port.
        self._abort_connections()

    def _abort_connections(self):
        with self._cond:
            connections = list(self._connections)
        for conn in connections:
            _abort(conn)

    # ---- what the tests read ---------------------------------------------------------------

    @property
    def requests(self) -> list[Request]:
        with self._cond:
            return list(self._requests)

    @property
    def reports(self) -> list[Report]:
        with self._cond:
            return list(self._reports)

    @property
    def failed_handshakes(self) -> list[tuple[float, str]]:
        """(time.monotonic(), mode) of each TLS handshake that failed in mode tls_refused (the
        stand-in refused it), untrusted (the client refused the certificate) or reset_on_connect
        (the stand-in reset the connection first)."""
        with self._cond:
            return list(self._failed_handshakes)

    def clear(self):
        with self._cond:
            self._requests.clear()
            self._reports.clear()
            self._failed_handshakes.clear()

    def wait_for_request(self, match: Callable[[Request], bool], timeout: float) -> Request:
        return self._wait(lambda: next((r for r in self._requests if match(r)), None), timeout,
                          lambda: f"no matching request within {timeout} s; received: "
                                  + "; ".join(f"{r.method} {r.host}{r.path}" for r in self._requests))

    def wait_for_failed_handshake(self, timeout: float) -> tuple[float, str]:
        return self._wait(lambda: self._failed_handshakes[0] if self._failed_handshakes else None,
                          timeout, lambda: f"no failed TLS handshake within {timeout} s")

    def wait_for_report(self, match: Callable[[Report], bool] = lambda r: True,
                        timeout: float = 10.0) -> Report:
        return self._wait(lambda: next((r for r in self._reports if match(r)), None), timeout,
                          lambda: f"no matching report within {timeout} s; received: "
                                  + "; ".join(repr(r.body) for r in self._reports))

    def _wait(self, find, timeout, describe):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(describe())
                self._cond.wait(left)

    # ---- what the tests set ----------------------------------------------------------------

    def route(self, path: str, body, *, status: int = 200,
              content_type: str = "text/html; charset=utf-8", headers: Optional[dict] = None,
              cut_after: Optional[int] = None):
        """Serves `body` (str or bytes) at `path` (without query) in mode "up". With `cut_after`
        the connection closes after that many bytes of the body, for a transfer that fails."""
        data = body.encode() if isinstance(body, str) else bytes(body)
        with self._cond:
            self._routes[path] = Route(status, data, content_type, dict(headers or {}), cut_after)

    def hang_on(self, method: str, path: str, hold: bool = True):
        """In mode "up", requests with this method and path (query included) get no answer until
        the stand-in stops or its mode changes: for a page that starts loading and never
        finishes. hold=False answers the later ones again."""
        with self._cond:
            if hold:
                self._held.add((method, path))
            else:
                self._held.discard((method, path))
                self._cond.notify_all()

    def fail_on(self, method: str, path: str, how: Optional[str]):
        """In mode "up", requests with this method and path (query included) fail as mode `how`
        ("reset", "garbage" or "drop") does; None answers them again."""
        if how is not None and how not in FAILURES:
            raise ValueError(f"unknown failure {how!r}; one of {FAILURES}")
        with self._cond:
            if how is None:
                self._failing.pop((method, path), None)
            else:
                self._failing[(method, path)] = how

    # ---- the handlers' side ----------------------------------------------------------------

    def _failure(self, method: str, path: str) -> Optional[str]:
        with self._cond:
            return self._failing.get((method, path))

    def _note_failed_handshake(self, mode: str):
        with self._cond:
            self._failed_handshakes.append((time.monotonic(), mode))
            self._cond.notify_all()

    def _untrusted_tls(self) -> ssl.SSLContext:
        with self._cond:
            if self._untrusted is not None:
                return self._untrusted
        with tempfile.TemporaryDirectory(prefix="standin-untrusted-") as folder:
            context = _server_context(*_untrusted_certificate(Path(folder)))
        with self._cond:
            if self._untrusted is None:
                self._untrusted = context
            return self._untrusted

    def _holds(self, method: str, path: str) -> bool:
        with self._cond:
            return (method, path) in self._held

    def _record(self, request: Request):
        with self._cond:
            self._requests.append(request)
            self._cond.notify_all()

    def _store_report(self, report: Report):
        with self._cond:
            self._reports.append(report)
            self._cond.notify_all()

    def _note_error(self, text: str):
        with self._cond:
            self.errors.append(text)

    def _route(self, path: str) -> Optional[Route]:
        with self._cond:
            return self._routes.get(path)

    def _page(self, path: str) -> Optional[Path]:
        relative = urllib.parse.unquote(path).lstrip("/")
        if not relative:
            return None
        candidate = (self._pages_dir / relative).resolve()
        if self._pages_dir not in candidate.parents or not candidate.is_file():
            return None
        return candidate

    def _hold(self):
        deadline = time.monotonic() + HANG_LIMIT
        with self._cond:
            while self._mode == "hang" or (self._mode == "up" and self._held):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)

    def _connection_opened(self, conn):
        with self._cond:
            self._connections.add(conn)

    def _connection_closed(self, conn):
        with self._cond:
            self._connections.discard(conn)


def _abort(conn):
    # Shut the connection down through a duplicate of its descriptor: that ends it for the
    # handler thread too, without touching the TLS object another thread is using.
    try:
        fd = conn.fileno()
    except (OSError, ValueError):
        return
    if fd < 0:
        return
    try:
        dup = socket.socket(fileno=socket.dup(fd))
    except OSError:
        return
    try:
        dup.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    finally:
        dup.close()


def main(argv=None) -> int:
    import os
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=[m for m in MODES if m != "down"], default="up")
    parser.add_argument("--cert", default=os.environ.get("E2E_SERVER_CERT"))
    parser.add_argument("--key", default=os.environ.get("E2E_SERVER_KEY"))
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=8080)
    args = parser.parse_args(argv)
    if not args.cert or not args.key:
        parser.error("no certificate: run inside sandbox.sh or pass --cert and --key")
    standin = StandIn(args.cert, args.key, https_port=args.https_port, http_port=args.http_port)
    standin.start(args.mode)
    print(f"stand-in {args.mode} on https://127.0.0.1:{args.https_port} and "
          f"http://127.0.0.1:{args.http_port}", flush=True)
    seen = 0
    try:
        while True:
            time.sleep(0.2)
            requests = standin.requests
            for r in requests[seen:]:
                print(f"{r.scheme} {r.method} {r.host} {r.path}", flush=True)
            seen = len(requests)
    except KeyboardInterrupt:
        pass
    finally:
        standin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
