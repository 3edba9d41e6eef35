#!/usr/bin/python3
"""How a real tnserver on two page threads (two cores, taskset) shares them, over real sockets from 127.x
addresses:

- once: a page of the site's own counts its requests in a CONFIG row and in its session, then runs a fast saved
  filter, while a slow filter holds the one heavy place: each request counts once, in the row and the session,
  and is answered;
- crowd: 5, then 20 addresses keep 16 requests each for a page that busies its thread 2 s: a fresh address's
  login page is answered 200 within 4 s, 7 of 8 times;
- guessers: 60 addresses with two connections each keep guessing a password: a browser that logged in before
  (its login cookie with it) gets in within 3 s, and a fresh address gets the login page within 3 s, 4 of 5 times;
- nonreaders: two clients of one address ask for a page that flushes 64 MiB and read none of it: visitors of
  other addresses are answered 200 within 5 s throughout;
- term: SIGTERM while a password check of the most rounds runs ends the server within 20 s (the stop waits
  for no check beyond its own wait);
- lowmem: (not under a sanitizer, which cannot start under an address-space limit) under `ulimit -v 150000`
  the server lives through a login.

The bounds of a light page (4 s, 3 s and 5 s) grow on a machine so loaded that a light page on its own takes more
than a tenth of them, as measured in the same run.

Usage: sharing_test.py BIN_DIR [CASE...]"""
import base64
import hashlib
import os
import re
import selectors
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from dispatch_test import cores, cpus, get, site, status  # noqa: E402
from site_support import Checks, report, start_server, stop  # noqa: E402

PAGES = {
    # Counts its requests in CONFIG and in its session, then runs a saved filter.
    "count.tns": b"""<%
n = TnS.Config("HITS")
If n = "" Then n = 0
TnS.Config("HITS") = CStr(CLng(n) + 1)
s = Session.Contents("hits")
If s = "" Then s = 0
Session.Contents("hits") = CStr(CLng(s) + 1)
Set rs = TnS.Data.GetFiles(CLng(Request.QueryString("id")), 1, 0, 10, gotEof, total)
Response.Write "hits=" & Session.Contents("hits") & ";"
%>""",
    # Busies its thread for two seconds.
    "busy.tns": b"""<%
t = Timer
Do While Timer - t < 2 And Timer >= t
  x = x + 1
Loop
Response.Write "done"
%>""",
    # Flushes 64 MiB.
    "flood.tns": b"""<%
s = String(65536, "x")
For i = 1 To 1024
  Response.Write s
  Response.Flush
Next
%>""",
}


def with_pages(bin_dir, work):
    """A copy of the server in `work` whose web root also has PAGES; returns the copy's program folder."""
    own = os.path.join(work, "program")
    shutil.copytree(os.path.join(bin_dir, "..", "share"), os.path.join(own, "share"))
    os.makedirs(os.path.join(own, "bin"))
    shutil.copy2(os.path.join(bin_dir, "tnserver"), os.path.join(own, "bin", "tnserver"))
    for name, text in PAGES.items():
        with open(os.path.join(own, "share", "tunaro", "Server", "Scripts", name), "wb") as f:
            f.write(text)
    return os.path.join(own, "bin")


def two_threads(bin_dir, prefix, login=False):
    work, env, port, slow_id = site(bin_dir, prefix, login)
    server, port = start_server(with_pages(bin_dir, work), env, work, port, prefix=cpus(2))
    return work, server, port, slow_id


def keep_asking(port, source, path, done, connections=1, body=None, cookie=None):
    """Threads that ask for `path` from `source` again as soon as each answer has come, until `done`."""
    def ask():
        while not done.is_set():
            get(port, source, path, 30, cookie=cookie, body=body)

    threads = [threading.Thread(target=ask, daemon=True) for _ in range(connections)]
    for t in threads:
        t.start()
    return threads


class Crowd:
    """Connections from `addresses`, `each` per address, that ask for `path` again as soon as each answer has
    come (or the connection failed), from one thread, until stop()."""

    def __init__(self, port, addresses, each, path):
        self.port, self.path = port, path
        self.done = threading.Event()
        self.sel = selectors.DefaultSelector()
        self.thread = threading.Thread(target=self.run, args=([a for a in addresses for _ in range(each)],),
                                       daemon=True)
        self.thread.start()

    def ask(self, source):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5, source_address=(source, 0))
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % self.path).encode())
            s.setblocking(False)
            self.sel.register(s, selectors.EVENT_READ, source)
        except OSError:
            time.sleep(0.05)
            self.again.append(source)

    def run(self, sources):
        self.again = list(sources)
        while not self.done.is_set():
            pending, self.again = self.again, []
            for source in pending:
                self.ask(source)
            for key, _ in self.sel.select(timeout=0.2):
                try:
                    piece = key.fileobj.recv(65536)
                except OSError:
                    piece = b""
                if not piece:
                    self.sel.unregister(key.fileobj)
                    key.fileobj.close()
                    self.again.append(key.data)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()

    def stop(self):
        self.done.set()
        self.thread.join(timeout=60)


def timed(port, source, path, timeout, **kwargs):
    t0 = time.monotonic()
    answer = get(port, source, path, timeout, **kwargs)
    return answer, time.monotonic() - t0


def light_page(port, prefix):
    """The slowest of three login pages from fresh addresses while the server has nothing else to do: what the
    machine's load makes of a light page now, which the bounds below follow (at least their own seconds)."""
    return max(timed(port, "%s.%d" % (prefix, n), "/login.tns", 30)[1] for n in range(1, 4))


def case_once(bin_dir, failures):
    check = failures.check
    work, server, port, slow_id = two_threads(bin_dir, "tn-once-")
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    fast_id = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Fast', 'select * from files')").lastrowid
    db.commit()
    db.close()
    done = threading.Event()
    try:
        threads = keep_asking(port, "127.0.0.2", "/?view=filters&id=%d" % slow_id, done)
        time.sleep(4)  # the slow filter holds the heavy place (its thread's first page opens the library first)
        # The first, of a kind not known yet, waits for the heavy place at its saved filter: it runs once.
        cookie, last, answers = None, b"", []
        for n in range(6):
            last = get(port, "127.0.0.3", "/count.tns?id=%d" % fast_id, 60, cookie=cookie)
            answers.append(status(last))
            found = re.search(rb"\r\nSet-Cookie: TNS_SESSIONID=([^;\r\n]+)", last)
            cookie = cookie or (found.group(1).decode() if found else None)
        done.set()
        db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
        row = db.execute("SELECT VALUE FROM CONFIG WHERE KEY = 'HITS'").fetchone()
        db.close()
        print("once: 6 requests (answered %s) counted %s in the row; the last page says %r" % (answers, row, last[-40:]))
        check("once: each request counted once in the row", row == ("6",), str(row))
        check("once: and each answered", answers == [b"200"] * 6, str(answers))
        check("once: and in its session", b"hits=6;" in last, repr(last[:300]))
        for t in threads:
            t.join(timeout=60)
    finally:
        done.set()
        stop(server, work)


def case_crowd(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-crowd-")
    try:
        get(port, "127.0.0.250", "/login.tns", 30)
        get(port, "127.0.0.250", "/busy.tns", 30)
        # The busy page under way ends within its 2 s, then the login page runs.
        bound = 2 + max(2.0, 10 * light_page(port, "127.0.8"))
        for crowd in (5, 20):
            busy = Crowd(port, ["127.0.%d.%d" % (1 + a // 200, 1 + a % 200) for a in range(crowd)], 16, "/busy.tns")
            time.sleep(6)
            took = []
            for n in range(8):
                answer, seconds = timed(port, "127.0.9.%d" % (crowd * 10 + n), "/login.tns", 10)
                took.append((status(answer), round(seconds, 2)))
                time.sleep(0.5)
            busy.stop()
            print("crowd: beside %d addresses of 16 requests each, fresh login pages: %s (bound %.1f s)" %
                  (crowd, took, bound))
            check("crowd: beside %d addresses, a fresh address's login page within %.1f s" % (crowd, bound),
                  sum(1 for s, t in took if s == b"200" and t < bound) >= 7, str(took))
            time.sleep(2.5)
    finally:
        stop(server, work)


def login_form(password):
    return urllib.parse.urlencode({"login": "admin", "password": password}).encode()


def login_cookie(answer):
    found = re.search(rb"\r\nSet-Cookie: TNS_LOGIN=([^;\r\n]+)", answer)
    return found.group(1).decode() if found else None


def check_now(rounds):
    """Seconds a password check of `rounds` takes here now on the server's cores, beside whatever runs there: a
    loaded machine slows the server's checks as much."""
    mine = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cores(2))
    try:
        t0 = time.monotonic()
        hashlib.pbkdf2_hmac("sha256", b"password", b"sixteen byte salt", rounds)
        return time.monotonic() - t0
    finally:
        os.sched_setaffinity(0, mine)


def case_guessers(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-guessers-", login=True)
    # A check costs what a real one does.
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    from dispatch_test import PASSWORD, stored_password
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'", (stored_password(PASSWORD, 600000),))
    db.commit()
    db.close()
    done = threading.Event()
    try:
        get(port, "127.0.0.250", "/login.tns", 30)
        fresh_bound = max(3.0, 10 * light_page(port, "127.0.6"))
        here = check_now(600000)
        first, one_check = timed(port, "127.0.8.1", "/login.tns", 60, body=login_form(PASSWORD))
        cookie = login_cookie(first)
        check("guessers: a login gives its browser a login cookie", cookie, repr(first[:400]))
        if not cookie:
            return
        threads = []
        for a in range(60):
            threads += keep_asking(port, "127.0.%d.%d" % (10 + a // 200, 1 + a % 200), "/login.tns", done, 2,
                                   body=login_form("guess"))
        time.sleep(3)
        known, fresh = [], []
        for n in range(5):
            # Within 3 s; on a machine so loaded that a check takes longer, within the time of four as one took
            # at the start, or of three as long as one takes now (it waits for the one under way, then has its own).
            bound = max(3.0, 4 * one_check, 3 * one_check * check_now(600000) / here)
            # The browser's login cookie with it, from an address of its own.
            t0 = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10,
                                              source_address=("127.0.8.%d" % (2 + n), 0)) as s:
                    body = login_form(PASSWORD)
                    s.sendall(b"POST /login.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: TNS_LOGIN=" +
                              cookie.encode() + b"\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              b"Content-Length: %d\r\n\r\n" % len(body) + body)
                    answer = b""
                    while True:
                        piece = s.recv(65536)
                        if not piece:
                            break
                        answer += piece
            except OSError as e:
                answer = str(e).encode()
            known.append((b"Logged in as admin" in answer, round(time.monotonic() - t0, 2), round(bound, 1),
                          status(answer)))
            answer, seconds = timed(port, "127.0.7.%d" % (1 + n), "/login.tns", 10)
            fresh.append((status(answer) == b"200" and b"<form" in answer, round(seconds, 2)))
            time.sleep(0.3)
        print("guessers: the known browser (in, seconds, bound, status) %s; fresh login pages %s (bound %.1f s)" %
              (known, fresh, fresh_bound))
        check("guessers: the known browser gets in within 3 s", sum(1 for ok, t, b, _ in known if ok and t < b) >= 4,
              str(known))
        check("guessers: a fresh address gets the login page within %.1f s" % fresh_bound,
              sum(1 for ok, t in fresh if ok and t < fresh_bound) >= 4, str(fresh))
    finally:
        done.set()
        stop(server, work)


def case_nonreaders(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-nonreaders-")
    held = []
    try:
        get(port, "127.0.0.250", "/login.tns", 30)
        bound = max(5.0, 10 * light_page(port, "127.0.6"))
        for _ in range(2):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind(("127.0.0.2", 0))
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /flood.tns HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(s)
        time.sleep(1)
        took = []
        until = time.monotonic() + 10
        n = 0
        while time.monotonic() < until:
            n += 1
            answer, seconds = timed(port, "127.0.5.%d" % n, "/login.tns", bound + 3)
            took.append((status(answer), round(seconds, 2)))
            time.sleep(0.5)
        print("nonreaders: visitors meanwhile %s (bound %.1f s)" % (took, bound))
        check("nonreaders: visitors answered 200 within %.1f s" % bound,
              all(s == b"200" and t < bound for s, t in took), str(took))
        check("nonreaders: server still runs", server.poll() is None)
    finally:
        for s in held:
            s.close()
        stop(server, work)


def case_term(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-term-", login=True)
    # A stored password of the most rounds a check runs (the digest need not match: the check fails anyway).
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    slow = "$pbkdf2-sha256$10000000$%s$%s" % (base64.b64encode(os.urandom(16)).decode(),
                                               base64.b64encode(os.urandom(32)).decode())
    db.execute("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('slow', ?, 'Slow')", (slow,))
    db.commit()
    db.close()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.2", 0))
        body = urllib.parse.urlencode({"login": "slow", "password": "x"}).encode()
        s.sendall(b"POST /login.tns HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body) + body)
        time.sleep(6)  # the check is under way (its thread's first page opens the library first)
        t0 = time.monotonic()
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        took = time.monotonic() - t0
        print("term: ended %.1f s after SIGTERM during a password check (%s)" % (took, server.poll()))
        check("term: SIGTERM during a password check ends the server within 20 s",
              server.poll() is not None and took < 20, "%.1f s, %s" % (took, server.poll()))
        s.close()
    finally:
        if server.poll() is None:
            server.kill()
        stop(server, work)


def sanitized(program):
    return b"libasan" in subprocess.run(["ldd", program], capture_output=True).stdout


def case_lowmem(bin_dir, failures):
    check = failures.check
    if sanitized(os.path.join(bin_dir, "tnserver")):
        print("lowmem: skipped, the server is built with a sanitizer")
        return
    work, env, port, _ = site(bin_dir, "tn-lowmem-", True)
    server, port = start_server(with_pages(bin_dir, work), env, work, port,
                                prefix=("prlimit", "--as=%d" % (150000 * 1024)))
    try:
        from dispatch_test import PASSWORD
        answer = get(port, "127.0.0.2", "/login.tns", 60, body=login_form(PASSWORD))
        time.sleep(1)
        print("lowmem: a login under 150 MB of address space answered %s" % status(answer))
        check("lowmem: the server lives through a login", server.poll() is None, str(server.poll()))
    finally:
        stop(server, work)


def main(bin_dir, cases):
    failures = Checks()
    runs = {
        "once": lambda: case_once(bin_dir, failures),
        "crowd": lambda: case_crowd(bin_dir, failures),
        "guessers": lambda: case_guessers(bin_dir, failures),
        "nonreaders": lambda: case_nonreaders(bin_dir, failures),
        "term": lambda: case_term(bin_dir, failures),
        "lowmem": lambda: case_lowmem(bin_dir, failures),
    }
    for name in cases or runs:
        runs[name]()
    report(failures, "sharing test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2:])
