#!/usr/bin/python3
"""A real tnserver whose log file stops taking writes (it becomes a pipe no one reads, as a stuck disk would
hold a write): fresh addresses still get the style sheet and the login page, as soon as they did with the log
written (measured in the same run); a flood of long requests meanwhile holds no more than the log's cap, and
once the pipe is read the lines held arrive with the count of those dropped. Stopped while its log is stuck
again, by SIGTERM and by `tnserver /stop`, the server ends within the stop's wait beyond what ending takes with
the log written (measured in the same run: a loaded machine ends a process, and starts /stop, slower), the /stop
reporting success, says on standard error how many lines it could not write, and leaves its library closed (or,
where it says its stop's wait ended with work under way, whole at the next open). Stopped while a page checks a
password whose hash outlasts the stop's wait, the server ends within that wait, says that work was under way, and
leaves its library whole: sqlite3 finds it so and the next server serves it.

Usage: log_test.py BIN_DIR"""
import base64
import glob
import hashlib
import math
import os
import re
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import Checks, finish, finish_case, new_site, start_server  # noqa: E402
from descriptors_test import login_page  # noqa: E402

HELD_CAP = 4 * 1024 * 1024
LONG_PATH = "/" + "n" * 60000 + ".css"
FLOOD = 200  # of LONG_PATH: 12 MB, more than twice the cap
PAGES = ("/style.css", "/login.tns")
# What the management utility and a service manager wait for the server to end (its own wait is shorter).
STOP_WAIT = 10
# The server's own wait for its work at a stop.
SERVER_STOP_WAIT = 5
# What the server says when its stop's wait ended with work under way.
UNDER_WAY = b"tnserver: work still under way when the stop's wait ended"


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


def waited(server, seconds, since=None):
    """The seconds until the server ended (since `since`, or now); None when it has not ended in time."""
    since = since or time.monotonic()
    try:
        server.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - since


def logged_file(logs, old):
    """The log file of the server's new run (its start is logged as soon as it listens)."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        new = [f for f in glob.glob(os.path.join(logs, "*.LOG")) if f not in old]
        if new:
            return new[0]
        time.sleep(0.05)
    return None


def stopped(bin_dir, env, server, how):
    """Stops the server by `how` (SIGTERM or /stop); the seconds until it ended, None when it did not in time, and
    the /stop's exit status with what it said."""
    started = time.monotonic()
    if how == "SIGTERM":
        server.send_signal(signal.SIGTERM)
        asked = None
    else:
        asked = subprocess.run([os.path.join(bin_dir, "tnserver"), "/stop"], env=env, stderr=subprocess.PIPE,
                               timeout=60)
    return waited(server, STOP_WAIT + 30, started), asked


def ordinary_stops(bin_dir):
    """The seconds SIGTERM and /stop take to end a server whose log is written, on this machine now."""
    work, env, port = new_site(bin_dir, "tn-log-ordinary-")
    took = {}
    server = None
    try:
        for how in ("SIGTERM", "/stop"):
            server, port = start_server(bin_dir, env, work, port)
            took[how] = stopped(bin_dir, env, server, how)[0]
    finally:
        if server and server.poll() is None:
            server.kill()
            server.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)
    print("log test: with the log written, SIGTERM ended the server after %s s, /stop after %s s" %
          (took["SIGTERM"] and round(took["SIGTERM"], 2), took["/stop"] and round(took["/stop"], 2)))
    return took


def stopped_while_stuck(check, how, took, ordinary, status, work, errors):
    """The checks of a server stopped with its log stuck; `ordinary`: what the stop took with the log written."""
    bound = STOP_WAIT + (ordinary or 0)
    print("log test: %s with the log stuck ended the server after %s s (bound %.1f s)" %
          (how, took and round(took, 2), bound))
    check("%s with the log stuck ends the server within the stop's wait" % how,
          took is not None and took < bound, "took %s s" % took)
    check("%s with the log stuck: exit status 0" % how, status == 0, str(status))
    with open(errors, "rb") as f:
        said = f.read()
    check("%s with the log stuck: the lines not written are counted" % how,
          re.search(rb"tnserver: \d+ log lines not written", said) is not None, repr(said[-300:]))
    open(errors, "wb").close()
    library_left(check, "%s with the log stuck" % how, work, said)


def library_left(check, case, work, said):
    """The library a stopped server left: closed; or, where the server said its stop's wait ended with work under
    way (a loaded machine may not end its threads within it), whole at its next open (sqlite3), its rows there."""
    data = os.path.join(work, "data", "data.tnd")
    closed = not os.path.exists(data + "-wal") and not os.path.exists(data + "-journal")
    if closed or UNDER_WAY not in said:
        check(case + ": the library closed", closed, "%s %r" % (os.listdir(os.path.dirname(data)), said[-300:]))
        return
    db = sqlite3.connect(data)
    try:
        whole = db.execute("PRAGMA integrity_check").fetchall()
        users = db.execute("SELECT LOGIN FROM RUSERS WHERE LOGIN = 'admin'").fetchall()
    finally:
        db.close()
    check(case + ": the library left open is whole at its next open", whole == [("ok",)] and users == [("admin",)],
          "%s %s" % (whole, users))


def cpu_seconds(pid):
    """The CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stopped_during_check(bin_dir, failures, ordinary):
    """A server stopped while a page checks a password whose hash outlasts the stop's wait (the most rounds a
    stored password may have, on one processor shared with as many busy processes as that takes here): it ends
    within the stop's wait, says that work was under way, and leaves its library whole for the next open, whose
    server serves it."""
    check = failures.check
    work, env, port = new_site(bin_dir, "tn-log-check-")
    errors = os.path.join(work, "server-errors.txt")
    rounds = 10000000
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'",
               ("$pbkdf2-sha256$%d$%s$%s" % (rounds, base64.b64encode(b"s" * 16).decode(),
                                            base64.b64encode(b"d" * 32).decode()),))
    db.commit()
    db.close()
    # The hash's time here (the server hashes with the same library), and the share of one processor that makes
    # it three stop's waits at least.
    started = time.monotonic()
    hashlib.pbkdf2_hmac("sha256", b"guess", b"s" * 16, rounds // 10)
    alone = (time.monotonic() - started) * 10
    cpu = str(min(os.sched_getaffinity(0)))
    server = login = None
    busy = []
    try:
        server, port = start_server(bin_dir, env, work, port,
                                    prefix=("taskset", "-c", cpu, "sh", "-c", 'exec "$0" 2>>"%s"' % errors))
        busy = [subprocess.Popen(["taskset", "-c", cpu, sys.executable, "-c", "while True: pass"])
                for _ in range(max(1, math.ceil(3 * SERVER_STOP_WAIT / alone) - 1))]
        form = b"login=admin&password=guess"
        login = socket.create_connection(("127.0.0.1", port), timeout=10)
        login.sendall(b"POST /login.tns HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: %d\r\n\r\n%s" % (len(form), form))
        # The hash under way: the server spends a second of CPU on it.
        since, deadline = cpu_seconds(server.pid), time.monotonic() + 60
        while cpu_seconds(server.pid) - since < 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        took = stopped(bin_dir, env, server, "SIGTERM")[0]
        for b in busy:
            b.kill()
            b.wait()
        bound = STOP_WAIT + (ordinary or 0) * (len(busy) + 1)
        check("SIGTERM during a password check ends the server within the stop's wait",
              took is not None and took < bound, "took %s s (bound %.1f s)" % (took, bound))
        with open(errors, "rb") as f:
            said = f.read()
        check("SIGTERM during a password check: the server says work was under way", UNDER_WAY in said,
              repr(said[-300:]))
        library_left(check, "SIGTERM during a password check", work, said)
        server, port = start_server(bin_dir, env, work, port)
        answer = login_page(port, "127.0.0.1", 30, "/")
        check("the next server serves the library", isinstance(answer, bytes) and answer.startswith(b"HTTP/1.1 200"),
              repr(answer)[:300])
    finally:
        for b in busy:
            if b.poll() is None:
                b.kill()
                b.wait()
        if login:
            login.close()
        if server and server.poll() is None:
            server.kill()
            server.wait(timeout=60)
        finish_case(failures, work)


def main(bin_dir):
    ordinary = ordinary_stops(bin_dir)
    failures = Checks()
    stopped_during_check(bin_dir, failures, ordinary["SIGTERM"])
    work, env, port = new_site(bin_dir, "tn-log-")
    errors = os.path.join(work, "server-errors.txt")
    to_errors = ("sh", "-c", 'exec "$0" 2>>"%s"' % errors)
    server, port = start_server(bin_dir, env, work, port, prefix=to_errors)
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

        # Stopped while the log is stuck again (its last lines go to a pipe no one reads): SIGTERM.
        took = stopped(bin_dir, env, server, "SIGTERM")[0]
        stopped_while_stuck(check, "SIGTERM", took, ordinary["SIGTERM"], server.returncode, work, errors)
        if server.poll() is None:
            server.kill()
            server.wait(timeout=60)

        # And a second run, whose log is made stuck at once, ended by the program's /stop.
        server, port = start_server(bin_dir, env, work, port, prefix=to_errors)
        fresh = logged_file(logs, files)
        if check("the second run logs to a file of its own", fresh is not None, str(os.listdir(logs))):
            os.unlink(fresh)
            os.mkfifo(fresh)
            took, asked = stopped(bin_dir, env, server, "/stop")
            check("/stop reports success", asked.returncode == 0, asked.stderr.decode(errors="replace"))
            stopped_while_stuck(check, "/stop", took, ordinary["/stop"], server.returncode, work, errors)
    finally:
        for s in flood:
            s.close()
        if server.poll() is None:
            server.kill()
            server.wait(timeout=60)
    finish(failures, work, "log test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
