"""The run's X display: it serves every client that connects, whenever it connects, and no other
X server on the machine can take its socket over."""

from __future__ import annotations

import os
import select
import socket
import struct
import subprocess
from pathlib import Path

import pytest


def _display_number() -> str:
    return os.environ["DISPLAY"].lstrip(":").split(".")[0]


def _padded(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % 4)


class RawClient:
    """A connection to the display that sends its set-up request only when asked, as a client
    whose start is slow does."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("\0/tmp/.X11-unix/X" + _display_number())

    def set_up(self) -> bool:
        """Sends the connection set-up with the run's cookie; True when the server accepts."""
        fields = subprocess.run(["xauth", "list", os.environ["DISPLAY"]], capture_output=True,
                                text=True, check=True).stdout.split()
        name, data = fields[1].encode(), bytes.fromhex(fields[2])
        request = struct.pack("<cxHHHHxx", b"l", 11, 0, len(name), len(data))
        try:
            self.sock.sendall(request + _padded(name) + _padded(data))
            return self.sock.recv(8)[:1] == b"\1"
        except OSError:
            return False

    def dropped_within(self, seconds: float) -> bool:
        """Whether the server closes the connection within `seconds`."""
        readable, _, _ = select.select([self.sock], [], [], seconds)
        return bool(readable) and self.sock.recv(1, socket.MSG_PEEK) == b""

    def close(self):
        self.sock.close()


def test_a_client_still_connecting_when_the_last_one_leaves_is_served():
    # Between two tests the previous test's last program leaves while the next one's first
    # client may be connecting; a server that regenerates then drops that client.
    last = RawClient()
    assert last.set_up()
    newcomer = RawClient()
    try:
        last.close()
        assert not newcomer.dropped_within(2.0), "the display dropped a connecting client"
        assert newcomer.set_up(), "the display refused a client that connected as another left"
    finally:
        newcomer.close()


def _outside_root() -> Path:
    """The root folder as the machine sees it: that of the nearest ancestor outside this run's
    mount namespace (the program that started the sandbox)."""
    ours = os.stat("/proc/self/ns/mnt")
    pid = os.getppid()
    while pid > 1:
        try:
            theirs = os.stat(f"/proc/{pid}/ns/mnt")
            if (theirs.st_dev, theirs.st_ino) != (ours.st_dev, ours.st_ino):
                return Path(f"/proc/{pid}/root")
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError as error:
            pytest.skip(f"cannot see the machine's folders from here: {error}")
        pid = int(stat.rpartition(")")[2].split()[1])
    pytest.skip("no ancestor outside the sandbox's mount namespace")


def test_the_display_socket_is_out_of_reach_of_other_x_servers():
    ours = Path(f"/tmp/.X11-unix/X{_display_number()}")
    assert ours.is_socket()
    machine = _outside_root() / ours.relative_to("/")
    try:
        theirs = machine.stat()
    except FileNotFoundError:
        return
    mine = ours.stat()
    assert (theirs.st_dev, theirs.st_ino) != (mine.st_dev, mine.st_ino), \
        f"{ours} is the machine's shared socket, which any X server may replace"
