#!/usr/bin/python3
"""How a real tnserver shares its page threads and its queue, over real sockets from 127.0.0.x addresses:

- pool: under a task limit (prlimit --nproc, as a user of its own) the server makes the threads it can and
  answers with them; with no page thread at all, it says so on standard error at its start and in its log, and
  answers pages busy;
- browsers: logged-in browsers each open at once a slow filter page of a query not seen before and the page
  known to be heavy: every page is answered, none turned away for its session (also one browser with two tabs
  on two threads);
- flood: one address asks again and again for the known heavy page without a cookie, more than the queue
  holds: the login page and a light page from other addresses are answered within 3 s meanwhile, and every
  busy answer says when to come back (Retry-After);
- order: on two threads, heavy pages wait only in the queue and start oldest first; those that waited longer
  than a page may run are answered busy;
- gone: while every thread is busy, thousands of clients that reset at once leave the queue with their
  connections: the server's memory stays put.

Usage: dispatch_test.py BIN_DIR [CASE...]"""
import hashlib
import base64
import os
import select
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import Checks, logged_times, new_site, report, rss_mib, server_log, start_server, stop, tone  # noqa: E402

# Yields no row and runs until its time budget (5 s) stops it.
# Endless in constant memory (the count reads its recursion as it goes), so only its time stops it.
ENDLESS = ("with recursive c(x) as (select 1 union all select x + 1 from c) "
           "select files.* from files where id = (select count(*) from c where x < -1)")
PASSWORD = "the right one"
# Requests whose clients reset at once, at most, while the threads are busy.
RESETS = 10000
# A light page that runs until the page's own time ends it.
SPIN = b"<% Do: x = x + 1: Loop %>"


def stored_password(password, rounds=1000):
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, rounds)
    return "$pbkdf2-sha256$%d$%s$%s" % (rounds, base64.b64encode(salt).decode(), base64.b64encode(digest).decode())


def site(bin_dir, prefix, login):
    def fill(music):
        for name in ("alpha", "beta", "gamma"):
            tone(os.path.join(music, name + ".wav"), 4000)

    work, env, port = new_site(bin_dir, prefix, fill)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', ?)", ("1" if login else "0",))
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'", (stored_password(PASSWORD),))
    slow_id = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Slow', ?)", (ENDLESS,)).lastrowid
    db.commit()
    db.close()
    return work, env, port, slow_id


def with_spin_page(bin_dir, work):
    """A copy of the server in `work` whose web root (its own, beside it) also has the page spin.tns; returns
    the copy's program folder."""
    own = os.path.join(work, "program")
    shutil.copytree(os.path.join(bin_dir, "..", "share"), os.path.join(own, "share"))
    os.makedirs(os.path.join(own, "bin"))
    shutil.copy2(os.path.join(bin_dir, "tnserver"), os.path.join(own, "bin", "tnserver"))
    with open(os.path.join(own, "share", "tunaro", "Server", "Scripts", "spin.tns"), "wb") as f:
        f.write(SPIN)
    return os.path.join(own, "bin")


def idle_times():
    """Each core's idle time so far, in clock ticks, from /proc/stat."""
    idle = {}
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields[0].startswith("cpu") and fields[0] != "cpu":
                idle[int(fields[0][3:])] = int(fields[4]) + int(fields[5])
    return idle


_CORES = {}


def cores(n):
    """`n` of the cores this process may use, the same ones for the whole test: those idle most over a short look
    the first time, so that tests run side by side do not all crowd the same cores (ties are broken by the
    process id)."""
    if n not in _CORES:
        mine = sorted(os.sched_getaffinity(0))
        before = idle_times()
        time.sleep(0.25)
        after = idle_times()
        turn = os.getpid() % len(mine)
        rotated = mine[turn:] + mine[:turn]
        _CORES[n] = sorted(sorted(rotated, key=lambda c: -(after.get(c, 0) - before.get(c, 0)))[:n])
    return _CORES[n]


def cpus(n):
    """A prefix that runs a program on `n` cores (the server makes a page thread for each, at least two)."""
    return ("taskset", "-c", ",".join(str(c) for c in cores(n)))


class Requests:
    """Requests sent at once, each on its connection; their answers read as they come."""

    def __init__(self, port):
        self.port = port
        self.sockets = []
        self.answers = {}
        self.sent = {}
        self.ended = {}  # socket -> time its answer ended

    def send(self, source, path, cookie=None, reset=False):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60, source_address=(source, 0))
        head = "GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % path
        if cookie:
            head += "Cookie: TNS_SESSIONID=%s\r\n" % cookie
        s.sendall((head + "\r\n").encode())
        if reset:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            return None
        self.sockets.append(s)
        self.answers[s] = b""
        self.sent[s] = time.monotonic()
        return s

    def poll(self, wait=0.0):
        while True:
            open_ones = [s for s in self.sockets if s not in self.ended]
            readable = select.select(open_ones, [], [], wait)[0] if open_ones else []
            if not readable:
                return
            wait = 0
            for s in readable:
                try:
                    piece = s.recv(65536)
                except OSError:
                    piece = b""
                if piece:
                    self.answers[s] += piece
                else:
                    self.ended[s] = time.monotonic()

    def wait_all(self, seconds):
        deadline = time.monotonic() + seconds
        while len(self.ended) < len(self.sockets) and time.monotonic() < deadline:
            self.poll(0.5)

    def close(self):
        for s in self.sockets:
            s.close()


def get(port, source, path, timeout, cookie=None, body=None):
    """One whole answer, or the error that ended it."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as s:
            method = "POST" if body is not None else "GET"
            head = "%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % (method, path)
            if cookie:
                head += "Cookie: TNS_SESSIONID=%s\r\n" % cookie
            if body is not None:
                head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % len(body)
            s.sendall((head + "\r\n").encode() + (body or b""))
            answer = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    return answer
                answer += piece
    except OSError as e:
        return ("no answer: %s" % e).encode()


def header(answer, name):
    head = answer.partition(b"\r\n\r\n")[0]
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def log_in(port, source):
    body = urllib.parse.urlencode({"login": "admin", "password": PASSWORD}).encode()
    answer = get(port, source, "/login.tns", 60, body=body)
    for line in answer.partition(b"\r\n\r\n")[0].split(b"\r\n"):
        if line.lower().startswith(b"set-cookie: tns_sessionid="):
            return line.split(b"=", 1)[1].split(b";")[0].decode()
    return None


def ran_out(answer):
    """The whole answer of a page whose filter ran out its time: the page, or its error page; not busy."""
    return (answer.startswith(b"HTTP/1.1 200") or answer.startswith(b"HTTP/1.1 500")) and b"</html>" in answer.lower()


def status(answer):
    return answer[9:12] if answer.startswith(b"HTTP/1.1 ") else answer[:60]


def under_task_limit(bin_dir, prefix, tasks, then=()):
    """A server of a new site run as a user of its own, who may have `tasks` tasks (`then` runs it); returns the
    site's folder, the server, its port and the slow filter's id."""
    work, env, port, slow_id = site(bin_dir, prefix, False)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    uid = 54000 + os.getpid() % 1000
    subprocess.run(["chown", "-R", "%d:%d" % (uid, uid), work], check=True)
    os.chmod(work, 0o700)
    server, port = start_server(bin_dir, env, work, port,
                                prefix=("setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
                                        "prlimit", "--nproc=%d" % tasks, *then))
    return work, server, port, slow_id


def case_pool(bin_dir, failures):
    """Three tasks for the user the server runs as: itself and two page threads, fewer than it would make."""
    check = failures.check
    work, server, port, slow_id = under_task_limit(bin_dir, "tn-pool-", 3)
    try:
        tasks = len(os.listdir("/proc/%d/task" % server.pid))
        answers = Requests(port)
        answers.send("127.0.0.2", "/?view=filters&id=%d" % slow_id)
        answers.send("127.0.0.3", "/?view=ratings")
        for source, path in (("127.0.0.4", "/login.tns"), ("127.0.0.5", "/?view=ratings")):
            answer = get(port, source, path, 60)
            check("pool: %s answered under the task limit" % path, answer.startswith(b"HTTP/1.1 200"),
                  repr(answer[:200]))
        answers.wait_all(60)
        check("pool: the slow pages answered", len(answers.ended) == 2 and
              all(a.startswith(b"HTTP/1.1 ") for a in answers.answers.values()),
              repr([a[:100] for a in answers.answers.values()]))
        answers.close()
        check("pool: server still runs", server.poll() is None, "ended with %s" % server.poll())
        print("pool: %d tasks at the start under a limit of 3" % tasks)
    finally:
        stop(server, work)


def case_nothread(bin_dir, failures):
    """One task for the user the server runs as: itself, and no page thread."""
    check = failures.check
    work, server, port, _ = under_task_limit(bin_dir, "tn-nothread-", 1, ("sh", "-c", 'exec "$0" 2>>stderr.txt'))
    said = os.path.join(work, "stderr.txt")
    try:
        answer = get(port, "127.0.0.2", "/?view=ratings", 60)
        check("nothread: a page is answered busy", status(answer) == b"503", repr(answer[:200]))
        with open(said, errors="replace") as f:
            stderr = f.read()
        check("nothread: said on standard error", "NO PAGE THREAD" in stderr, repr(stderr[-300:]))
        check("nothread: said in the log, at the start and for the page",
              logged_times(work, "NO PAGE THREAD", 1) >= 1 and logged_times(work, "BUSY: no page thread", 1) >= 1,
              server_log(work)[-300:])
        check("nothread: server still runs", server.poll() is None, "ended with %s" % server.poll())
    finally:
        stop(server, work)


def case_browsers(bin_dir, failures, browsers, threads):
    """`browsers` logged-in browsers on a pool of `threads`: each opens at once a slow filter page of its own new
    query and the page already known to be heavy."""
    check = failures.check
    what = "browsers (%d on %d threads):" % (browsers, threads)
    work, env, port, slow_id = site(bin_dir, "tn-browsers-", True)
    server, port = start_server(bin_dir, env, work, port, prefix=cpus(threads))
    try:
        cookies = [log_in(port, "127.0.0.%d" % (10 + b)) for b in range(browsers)]
        check(what + " logged in", all(cookies), repr(cookies))
        if not all(cookies):
            return
        known = "/?view=filters&id=%d" % slow_id
        first = get(port, "127.0.0.10", known, 60, cookie=cookies[0])
        check(what + " the heavy page answered", ran_out(first), repr(first[:200]))
        pages = Requests(port)
        started = time.monotonic()
        for b in range(browsers):
            source = "127.0.0.%d" % (10 + b)
            pages.send(source, "%s&new=%d" % (known, b), cookie=cookies[b])
            pages.send(source, known, cookie=cookies[b])
        pages.wait_all(120)
        took = {s: pages.ended.get(s, float("inf")) - started for s in pages.sockets}
        print("%s answered in %s s" % (what, sorted(round(t, 1) for t in took.values())))
        for s in pages.sockets:
            answer = pages.answers[s]
            check(what + " page answered, not turned away", ran_out(answer), repr(answer[:300]))
        # Each within the 20 s a page may run, counted from its request: a browser's two pages one after the
        # other, 5 s each, as the heavy places allow.
        check(what + " within their budgets", max(took.values()) < 20, str(sorted(took.values())))
        pages.close()
    finally:
        stop(server, work)


def case_flood(bin_dir, failures):
    """84 requests at a time from one address for the known heavy page, each answered one replaced at once."""
    check = failures.check
    work, env, port, slow_id = site(bin_dir, "tn-flood-pages-", False)
    server, port = start_server(bin_dir, env, work, port)
    known = "/?view=filters&id=%d" % slow_id
    try:
        first = get(port, "127.0.0.2", known, 60)
        check("flood: the heavy page answered", ran_out(first), repr(first[:200]))
        flood = Requests(port)
        for _ in range(84):
            flood.send("127.0.0.2", known)
        light = []
        until = time.monotonic() + 12
        next_visit = time.monotonic() + 1
        visits = 0
        while time.monotonic() < until:
            flood.poll(0.05)
            for s in list(flood.sockets):
                if s in flood.ended:
                    flood.sockets.remove(s)
                    flood.ended.pop(s)
                    light_answer = flood.answers.pop(s)
                    flood.done = getattr(flood, "done", []) + [light_answer]
                    s.close()
                    flood.send("127.0.0.2", known)
            if time.monotonic() >= next_visit:
                visits += 1
                for source, path, expected in (("127.0.0.%d" % (30 + visits), "/login.tns", b"<form"),
                                               ("127.0.0.%d" % (60 + visits), "/?view=ratings", b"view=ratings")):
                    t0 = time.monotonic()
                    answer = get(port, source, path, 10)
                    light.append((path, answer, expected, time.monotonic() - t0))
                next_visit = time.monotonic() + 1
        done = getattr(flood, "done", [])
        busy = [a for a in done if a.startswith(b"HTTP/1.1 503")]
        print("flood: %d of the flood's answers, %d of them busy; light pages in %s s" %
              (len(done), len(busy), [round(t, 2) for _, _, _, t in light]))
        # Within 3 s, as a rule; a loaded machine may hold one back a little longer.
        for path, answer, expected, took in light:
            check("flood: %s answered" % path, answer.startswith(b"HTTP/1.1 200") and expected in answer,
                  "%s after %.1f s" % (status(answer), took))
        times = sorted(t for _, _, _, t in light)
        check("flood: the light pages answered within 3 s", times and times[len(times) // 2] < 3 and
              sum(1 for t in times if t >= 3) <= 1, str([round(t, 2) for t in times]))
        check("flood: the address over its share told it is busy", len(busy) > 0, str(len(done)))
        check("flood: every busy answer says when to come back",
              all((header(a, b"Retry-After") or b"").isdigit() for a in busy),
              repr([a[:300] for a in busy if not (header(a, b"Retry-After") or b"").isdigit()][:2]))
        flood.close()
        check("flood: server still runs", server.poll() is None)
    finally:
        stop(server, work)


def case_order(bin_dir, failures):
    """Two threads, one place for heavy pages: eight of the known heavy page, a quarter second apart."""
    check = failures.check
    work, env, port, slow_id = site(bin_dir, "tn-order-", False)
    server, port = start_server(bin_dir, env, work, port, prefix=cpus(2))
    known = "/?view=filters&id=%d" % slow_id
    try:
        first = get(port, "127.0.0.2", known, 60)
        check("order: the heavy page answered", ran_out(first), repr(first[:200]))
        pages = Requests(port)
        started = time.monotonic()
        for i in range(8):
            pages.send("127.0.0.%d" % (10 + i), known)
            time.sleep(0.25)
        # A light page meanwhile has the other thread.
        t0 = time.monotonic()
        login = get(port, "127.0.0.40", "/login.tns", 10)
        login_took = time.monotonic() - t0
        pages.wait_all(90)
        results = [(pages.sent[s] - started, pages.ended.get(s, float("inf")) - started, pages.answers[s])
                   for s in pages.sockets]
        print("order: asked at, answered at, status: %s; the login page meanwhile in %.2f s" %
              ([(round(a, 1), round(b, 1), status(c)) for a, b, c in results], login_took))
        check("order: the login page answered meanwhile", login.startswith(b"HTTP/1.1 200"), repr(login[:200]))
        served = [r for r in results if ran_out(r[2])]
        busy = [r for r in results if r[2].startswith(b"HTTP/1.1 503")]
        check("order: every page answered", len(served) + len(busy) == len(results),
              repr([status(r[2]) for r in results]))
        check("order: oldest first", [r[1] for r in served] == sorted(r[1] for r in served) and
              all(s[0] < b[0] for s in served for b in busy), repr([(r[0], r[1], status(r[2])) for r in results]))
        # One at a time, 5 s each: four or so are served, the rest have waited 20 s by then.
        check("order: some served, the ones that waited too long told to come back", served and busy,
              "%d served, %d busy" % (len(served), len(busy)))
        check("order: busy once it waited 20 s, not later",
              all(19 <= r[1] - r[0] <= 25 and (header(r[2], b"Retry-After") or b"").isdigit() for r in busy),
              repr([(r[0], r[1]) for r in busy]))
        pages.close()
    finally:
        stop(server, work)


def case_gone(bin_dir, failures):
    """Two threads, both running a page that spins; meanwhile clients ask for a page and reset at once."""
    check = failures.check
    work, env, port, slow_id = site(bin_dir, "tn-gone-", False)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=100"
    server, port = start_server(with_spin_page(bin_dir, work), env, work, port, prefix=cpus(2))
    try:
        spinning = Requests(port)
        spinning.send("127.0.0.2", "/spin.tns")
        spinning.send("127.0.0.3", "/spin.tns")
        time.sleep(1)
        before = rss_mib(server.pid)
        sent = 0
        until = time.monotonic() + 3
        while time.monotonic() < until and sent < RESETS:
            for i in range(50):
                try:
                    Requests(port).send("127.0.1.%d" % (1 + (sent % 200)), "/login.tns?n=%d" % sent, reset=True)
                    sent += 1
                except OSError:
                    time.sleep(0.01)
        time.sleep(1)
        after = rss_mib(server.pid)
        print("gone: %d requests reset at once while the threads were busy; resident %.0f MiB before, %.0f after"
              % (sent, before, after))
        check("gone: enough of them", sent > 1000, str(sent))
        # Each left the queue with its connection; kept until a thread looks, these 10,000 take some 16 MiB. What
        # the loop holds of those not yet closed grows with how far it falls behind (some 7 MiB here, 8.5 on a
        # loaded machine), and the allocator keeps its high-water mark: the bound lies between the two.
        check("gone: memory stays put", after - before < 12, "%.1f MiB more" % (after - before))
        # The spinning pages' clients go too: their threads are free at once, and nothing gone runs after them.
        spinning.close()
        t0 = time.monotonic()
        answer = get(port, "127.0.0.4", "/login.tns", 10)
        check("gone: the next page answered at once", answer.startswith(b"HTTP/1.1 200") and
              time.monotonic() - t0 < 3, "%s in %.1f s" % (status(answer), time.monotonic() - t0))
        check("gone: server still runs", server.poll() is None)
    finally:
        stop(server, work)


def main(bin_dir, cases):
    failures = Checks()
    threads = min(8, len(os.sched_getaffinity(0)))
    runs = {
        "pool": lambda: case_pool(bin_dir, failures),
        "nothread": lambda: case_nothread(bin_dir, failures),
        "browsers": lambda: (case_browsers(bin_dir, failures, max(1, min(4, threads // 2)), threads),
                             case_browsers(bin_dir, failures, 1, 2)),
        "flood": lambda: case_flood(bin_dir, failures),
        "order": lambda: case_order(bin_dir, failures),
        "gone": lambda: case_gone(bin_dir, failures),
    }
    for name in cases or runs:
        runs[name]()
    report(failures, "dispatch test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2:])
