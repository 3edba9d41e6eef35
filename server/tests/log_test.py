#!/usr/bin/python3
"""A real tnserver whose log file stops taking writes (it becomes a pipe no one reads, as a stuck disk would
hold a write): fresh addresses still get the style sheet and the login page, as soon as they did with the log
written (measured in the same run); a flood of long requests meanwhile holds no more than the log's cap, and
once the pipe is read the lines held arrive with the count of those dropped. Stopped with SIGTERM while its
log is stuck again, the server ends once its last lines are written, and not before.

Usage: log_test.py BIN_DIR"""
import glob
import os
import re
import select
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import Checks, finish, new_site, start_server  # noqa: E402
from descriptors_test import login_page  # noqa: E402

HELD_CAP = 4 * 1024 * 1024
LONG_PATH = "/" + "n" * 60000 + ".css"
FLOOD = 200  # of LONG_PATH: 12 MB, more than twice the cap
PAGES = ("/style.css", "/login.tns")


def timed_pages(port, prefix, first, timeout):
    """Each page asked for once from each of four fresh addresses: (address, path, answered whole, seconds)."""
    took = []
    for n in range(first, first + 4):
        source = "%s.%d" % (prefix, n)
        for path in PAGES:
            started = time.monotonic()
            answer = login_page(port, source, timeout, path)
            whole = isinstance(answer, bytes) and answer.startswith(b"HTTP/1.1 200") and (
                path != "/login.tns" or b"<form" in answer)
            took.append((source, path, whole, time.monotonic() - started))
    return took


def read_pipe(path, until, seconds):
    """What is written to the pipe at `path` while it is read, until until(text so far) or the time is up. Opened
    for writing too, so it never reads as ended between the server's writes."""
    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    text = b""
    deadline = time.monotonic() + seconds
    try:
        while not until(text) and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                text += os.read(fd, 1 << 20)
        while select.select([fd], [], [], 0)[0]:
            text += os.read(fd, 1 << 20)
    finally:
        os.close(fd)
    return text


def answers(sockets, seconds):
    """The answers on `sockets` (each ends its connection), as far as they have come when the time is up."""
    got = {s: b"" for s in sockets}
    open_ones = list(sockets)
    deadline = time.monotonic() + seconds
    while open_ones and time.monotonic() < deadline:
        for s in select.select(open_ones, [], [], 0.1)[0]:
            piece = s.recv(65536)
            got[s] += piece
            if not piece:
                open_ones.remove(s)
    return list(got.values())


def main(bin_dir):
    work, env, port = new_site(bin_dir, "tn-log-")
    server, port = start_server(bin_dir, env, work, port)
    failures = Checks()
    check = failures.check
    flood = []
    try:
        logs = os.path.join(work, "data", "Server", "Logs")
        deadline = time.monotonic() + 30
        while not glob.glob(os.path.join(logs, "*.LOG")) and time.monotonic() < deadline:
            time.sleep(0.05)
        files = glob.glob(os.path.join(logs, "*.LOG"))
        if not check("the start is logged", len(files) == 1, str(files)):
            return
        control = timed_pages(port, "127.0.0", 10, 30)
        check("pages with the log written", all(whole for _, _, whole, _ in control), str(control))
        # A bound no loaded machine reaches for a light answer, and no answer waiting on the log can keep.
        bound = max(2.0, 20 * max(t for _, _, _, t in control))

        # The log file the server appends to becomes a pipe no one reads.
        os.unlink(files[0])
        os.mkfifo(files[0])
        # Long paths answered "not found", each one line of the log: more than the writer's share, more than the
        # cap. All sent before any answer is read: a server that waits on its log answers none of them.
        for _ in range(FLOOD):
            s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.2", 0))
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % LONG_PATH).encode())
            flood.append(s)
        flood_answers = answers(flood, 30)
        check("the flood answered", all(a.startswith(b"HTTP/1.1 404") for a in flood_answers),
              "%d of %d" % (sum(a.startswith(b"HTTP/1.1 404") for a in flood_answers), FLOOD))
        stalled = timed_pages(port, "127.0.0", 20, bound)
        slow = [(source, path, round(t, 3)) for source, path, whole, t in stalled if not whole or t > bound]
        print("log test: slowest answer %.3f s with the log written, %.3f s with it stuck (bound %.1f s)" %
              (max(t for _, _, _, t in control), max(t for _, _, _, t in stalled), bound))
        check("pages with the log stuck answered within %.1f s" % bound, not slow, str(slow))

        # The pipe read: what was held arrives, with the count of what the cap left out.
        dropped_line = re.compile(rb"\] (\d+) lines dropped[^\r]*\r\n")
        got = read_pipe(files[0], dropped_line.search, 30)
        dropped = dropped_line.search(got)
        flooded = got.count(LONG_PATH.encode())
        # The cap, and what the writer had taken when it got stuck (at most the cap too).
        check("held lines within the cap", len(got) <= 2 * HELD_CAP, str(len(got)))
        if check("the dropped lines are counted", dropped is not None, repr(got[-300:])):
            check("every flood line written or counted", flooded > 0 and flooded + int(dropped.group(1)) == FLOOD,
                  "%d written, %s dropped" % (flooded, dropped.group(1)))

        # Stopped while the log is stuck again: the server waits to write its last lines.
        server.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        check("the server waits to write its last lines", server.poll() is None, str(server.poll()))
        last = read_pipe(files[0], lambda text: server.poll() is not None, 60)
        check("ended by SIGTERM", server.wait(timeout=60) == 0, str(server.returncode))
        check("its last lines written", b"] Server Stop\r\n" in last and last.endswith(b"] Server Closing\r\n"),
              repr(last[-300:]))
    finally:
        for s in flood:
            s.close()
        if server.poll() is None:
            server.kill()
            server.wait(timeout=60)
    finish(failures, work, "log test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
