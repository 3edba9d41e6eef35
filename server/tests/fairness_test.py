#!/usr/bin/python3
"""What one visitor cannot take from the others, on a real tnserver with two page threads (two cores, taskset),
over real sockets from 127.x addresses:

- cookieflood: a logged-in browser (its login cookie with it) opens 120 slow filter pages at once: 5 of 5
  fresh addresses get the login page within 4 s meanwhile;
- locked: another program holds the library in exclusive locking mode while requests with a login cookie
  come: the style sheet is answered within 2 s throughout, and pages once the library is free;
- bodies: six 8 MB form posts to the index page, again and again: the style sheet is answered 9 times in 10
  within 1 s, or within four times what it took 9 times in 10 without the posts (measured in rounds taking
  turns with those during them, so the machine's own load meets both), and all but once within 4 s or four
  times its slowest then;
- many: 150 addresses, one connection each, re-ask a page that busies its thread 2 s, each as soon as it has
  its answer: a fresh address gets the login page within 4 s, 4 of 5 times, and so does one address asking
  for it again every 2 s;
- views: while one address keeps slow filter pages running, the ratings list (the same page, another view) is
  answered within 3 s;
- firstwrite: a page of a kind not seen yet writes a row and then runs a saved filter while a slow filter holds
  the heavy place: the rows written are the pages answered 200.

Usage: fairness_test.py BIN_DIR [CASE...]"""
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from dispatch_test import PASSWORD, status  # noqa: E402
from sharing_test import Crowd, keep_asking, login_cookie, login_form, two_threads  # noqa: E402
from site_support import Checks, report, stop  # noqa: E402


def send(port, source, path, cookies=(), body=None, timeout=30):
    """A socket that has sent one request (Connection: close); the caller reads or closes it."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    head = "%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % ("POST" if body is not None else "GET", path)
    if cookies:
        head += "Cookie: %s\r\n" % "; ".join(cookies)
    if body is not None:
        head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % len(body)
    s.sendall(head.encode() + b"\r\n" + (body or b""))
    return s


def read_all(s):
    answer = b""
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            answer += piece
    except OSError as e:
        answer += ("no answer: %s" % e).encode()
    s.close()
    return answer


def ask(port, source, path, timeout=30, **kwargs):
    """The whole answer and the seconds it took."""
    t0 = time.monotonic()
    try:
        answer = read_all(send(port, source, path, timeout=timeout, **kwargs))
    except OSError as e:
        answer = ("no answer: %s" % e).encode()
    return answer, time.monotonic() - t0


def log_in(port, source):
    """The session and login cookies of a browser that has just logged in, as "NAME=value" texts."""
    answer, _ = ask(port, source, "/login.tns", 60, body=login_form(PASSWORD))
    session = re.search(rb"\r\nSet-Cookie: TNS_SESSIONID=([^;\r\n]+)", answer)
    login = login_cookie(answer)
    if not session or not login:
        return None
    return ["TNS_SESSIONID=" + session.group(1).decode(), "TNS_LOGIN=" + login]


def meanwhile(port, prefix, path, pause, count=None, seconds=None):
    """Asks for `path` from fresh addresses `prefix`.N, `count` times or for `seconds`, `pause` apart: the answers
    and the seconds each took."""
    took = []
    until = time.monotonic() + (seconds or 0)
    while len(took) < (count or 1 << 30) and (not seconds or time.monotonic() < until):
        took.append(ask(port, "%s.%d" % (prefix, len(took) + 1), path, 10))
        time.sleep(pause)
    return took


def fresh_logins(port, prefix, count, pause=0.3):
    return [(status(a) == b"200" and b"<form" in a, round(t, 2))
            for a, t in meanwhile(port, prefix, "/login.tns", pause, count)]


def case_cookieflood(bin_dir, failures):
    check = failures.check
    work, server, port, slow_id = two_threads(bin_dir, "tn-cookieflood-", login=True)
    held = []
    try:
        ask(port, "127.0.0.250", "/login.tns")
        cookies = log_in(port, "127.0.0.2")
        if not check("cookieflood: a login gives its browser a session and a login cookie", cookies):
            return
        for _ in range(120):
            held.append(send(port, "127.0.0.2", "/?view=filters&id=%d" % slow_id, cookies))
        time.sleep(1.5)
        took = fresh_logins(port, "127.0.6", 5)
        print("cookieflood: beside 120 slow pages of a logged-in browser, fresh login pages %s" % (took,))
        check("cookieflood: 5 of 5 fresh addresses get the login page within 4 s",
              all(ok and t < 4 for ok, t in took), str(took))
    finally:
        for s in held:
            s.close()
        stop(server, work)


HOLD = """import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA locking_mode=EXCLUSIVE")
db.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("ROLLBACK")
"""


def case_locked(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-locked-", login=True)
    held = []
    holder = None
    try:
        # Held before any page opens the library (its connections then keep others from holding it alone).
        holder = subprocess.Popen([sys.executable, "-c", HOLD, os.path.join(work, "data", "data.tnd"), "14"],
                                  stdout=subprocess.PIPE)
        if not check("locked: the library is held", holder.stdout.readline().strip() == b"held"):
            return
        # Whether the cookie is one of ours is for the server to find out.
        cookie = "TNS_LOGIN=YWRtaW4.99999999999.c2lnbmVk"
        held.append(send(port, "127.0.0.3", "/login.tns", [cookie], body=login_form(PASSWORD), timeout=90))
        held.append(send(port, "127.0.0.4", "/", [cookie], timeout=90))
        took = [(status(a), round(t, 2)) for a, t in meanwhile(port, "127.0.5", "/style.css", 0.4, seconds=10)]
        print("locked: style sheets while the library is locked %s" % took)
        check("locked: the style sheet within 2 s throughout", all(s == b"200" and t < 2 for s, t in took), str(took))
        holder.wait(timeout=30)
        answer, _ = ask(port, "127.0.0.5", "/login.tns", 60)
        check("locked: pages are answered once the library is free", status(answer) == b"200", answer[:200])
    finally:
        for s in held:
            s.close()
        if holder and holder.poll() is None:
            holder.kill()
            holder.wait()
        stop(server, work)


class Posts:
    """Threads that post `body` to `path` from their own addresses again and again while on; off() returns once
    the posts under way have been answered."""

    def __init__(self, port, path, body, count):
        self.port, self.path, self.body = port, path, body
        self.lock = threading.Condition()
        self.running = False
        self.ended = False
        self.busy = 0
        self.threads = [threading.Thread(target=self.post, args=(n + 1,), daemon=True) for n in range(count)]
        for t in self.threads:
            t.start()

    def post(self, n):
        while True:
            with self.lock:
                self.lock.wait_for(lambda: self.running or self.ended)
                if self.ended:
                    return
                self.busy += 1
            ask(self.port, "127.0.1.%d" % n, self.path, 60, body=self.body)
            with self.lock:
                self.busy -= 1
                self.lock.notify_all()

    def on(self):
        with self.lock:
            self.running = True
            self.lock.notify_all()

    def off(self):
        with self.lock:
            self.running = False
            self.lock.wait_for(lambda: self.busy == 0, 120)

    def end(self):
        with self.lock:
            self.running = False
            self.ended = True
            self.lock.notify_all()
        for t in self.threads:
            t.join(timeout=120)


def case_bodies(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-bodies-")
    posts = None
    try:
        ask(port, "127.0.0.250", "/style.css")
        # Many short names to decode: what a parse of the form costs most for its size.
        body = b"&".join(b"a%%41%d=%%42" % (n % 1000) for n in range(8 * 1024 * 1024 // 12))[:8 * 1024 * 1024 - 16]
        posts = Posts(port, "/index.tns", body, 6)

        def sheets(prefix, count):
            return [(status(a), round(t, 3)) for a, t in meanwhile(port, prefix, "/style.css", 0.1, count)]

        def ninth(took):
            times = sorted(t for _, t in took)
            return times[len(times) * 9 // 10 - 1]

        # Rounds of style sheets without the posts and during them, taking turns, so whatever else loads the
        # machine meets both alike.
        usual, took = [], []
        for r in range(4):
            usual += sheets("127.0.%d" % (4 + 2 * r), 10)
            posts.on()
            time.sleep(1)
            took += sheets("127.0.%d" % (5 + 2 * r), 10)
            posts.off()
        posts.end()
        slowest = max(t for _, t in usual)
        print("bodies: style sheets during six 8 MB posts %s; without them, 9 in 10 within %.3f s, all within "
              "%.3f s" % (took, ninth(usual), slowest))
        # One sheet of the 40 may meet the moment the machine gives the server's two cores to others.
        # The posts' pages take the server's two cores from the sheets as they take them from the machine's other
        # work: a second, not seconds.
        check("bodies: the style sheet answered, 9 in 10 within 1 s (or 4 times as long as without the posts) "
              "and all but one within 4 s (or 4 times the slowest without them)",
              all(s == b"200" for s, _ in took + usual) and ninth(took) < max(1, 4 * ninth(usual)) and
              sorted(t for _, t in took)[-2] < max(4, 4 * slowest), str(took))
    finally:
        if posts:
            posts.end()
        stop(server, work)


def case_many(bin_dir, failures):
    check = failures.check
    work, server, port, _ = two_threads(bin_dir, "tn-many-")
    try:
        ask(port, "127.0.0.250", "/login.tns")
        ask(port, "127.0.0.250", "/busy.tns")
        # The login page with the threads free: what it takes on this machine now.
        alone = min(t for _, t in meanwhile(port, "127.0.0.251", "/login.tns", 0.1, 3))
        crowd = Crowd(port, ["127.0.%d.%d" % (1 + a // 200, 1 + a % 200) for a in range(150)], 1, "/busy.tns")
        # Until every address of the crowd has had an answer (a page, or a busy one: a page waits at most 20 s).
        time.sleep(24)
        took = fresh_logins(port, "127.0.9", 5, 0.5)
        # One address that asks again and again, a little: it waits for a thread (a busy page ends within 2 s),
        # not for the crowd's turns.
        again = []
        for _ in range(5):
            answer, t = ask(port, "127.0.9.100", "/login.tns", 30)
            again.append((status(answer) == b"200" and b"<form" in answer, round(t, 2)))
            time.sleep(2)
        crowd.stop()
        bound = max(4, 2 + 4 * alone)
        print("many: beside 150 addresses re-asking, fresh login pages %s; one address again and again %s "
              "(alone: %.2f s)" % (took, again, alone))
        check("many: a fresh address's login page within 4 s, 4 of 5 times",
              sum(1 for ok, t in took if ok and t < 4) >= 4, str(took))
        check("many: an address asking again gets the login page within %.1f s, 4 of 5 times" % bound,
              sum(1 for ok, t in again if ok and t < bound) >= 4, str(again))
    finally:
        stop(server, work)


def case_views(bin_dir, failures):
    check = failures.check
    work, server, port, slow_id = two_threads(bin_dir, "tn-views-")
    done = threading.Event()
    try:
        threads = keep_asking(port, "127.0.0.2", "/?view=filters&id=%d" % slow_id, done, 2)
        time.sleep(3)
        # Once a view of the page runs saved statements, the ratings view is learned on its own, by its first page.
        ask(port, "127.0.0.250", "/?view=ratings&id=3")
        took = [(status(a), round(t, 2)) for a, t in meanwhile(port, "127.0.3", "/?view=ratings&id=3", 0.3, 6)]
        done.set()
        print("views: ratings lists beside slow filters %s" % took)
        check("views: the ratings list within 3 s, 5 of 6 times",
              sum(1 for s, t in took if s == b"200" and t < 3) >= 5, str(took))
        for t in threads:
            t.join(timeout=60)
    finally:
        done.set()
        stop(server, work)


WRITES = b"""<%
TnS.Config("W" & Request.QueryString("n")) = "1"
Set rs = TnS.Data.GetFiles(CLng(Request.QueryString("id")), 1, 0, 10, gotEof, total)
Response.Write "written"
%>"""


def case_firstwrite(bin_dir, failures):
    check = failures.check
    work, server, port, slow_id = two_threads(bin_dir, "tn-firstwrite-")
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    fast_id = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Fast', 'select * from files')").lastrowid
    db.commit()
    db.close()
    scripts = os.path.join(work, "program", "share", "tunaro", "Server", "Scripts")
    with open(os.path.join(scripts, "writes.tns"), "wb") as f:
        f.write(WRITES)
    try:
        ask(port, "127.0.0.250", "/?view=filters&id=%d" % fast_id)
        slow = send(port, "127.0.0.2", "/?view=filters&id=%d" % slow_id, timeout=90)
        time.sleep(2)  # the slow filter holds the heavy place
        asks = [send(port, "127.0.2.%d" % (n + 1), "/writes.tns?n=%d&id=%d" % (n, fast_id), timeout=90)
                for n in range(4)]
        answers = [status(read_all(s)) for s in asks]
        read_all(slow)
        db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
        rows = db.execute("SELECT COUNT(*) FROM CONFIG WHERE KEY LIKE 'W_'").fetchone()[0]
        db.close()
        print("firstwrite: answers %s, rows written %d" % (answers, rows))
        check("firstwrite: the rows written are the pages answered 200", rows == answers.count(b"200"),
              "%s, %d rows" % (answers, rows))
        check("firstwrite: every page answered", answers.count(b"200") == 4, str(answers))
    finally:
        stop(server, work)


def main(bin_dir, cases):
    failures = Checks()
    runs = {
        "cookieflood": case_cookieflood,
        "locked": case_locked,
        "bodies": case_bodies,
        "many": case_many,
        "views": case_views,
        "firstwrite": case_firstwrite,
    }
    for name in cases or runs:
        runs[name](bin_dir, failures)
    report(failures, "fairness test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2:])
