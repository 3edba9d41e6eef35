#!/usr/bin/python3
"""Kinds of page the server could not learn, on two real tnservers with two page threads each (two cores,
taskset), over real sockets from 127.x addresses: two addresses ask one of them for pages with 4,200 parameter
names never seen before, each twice (filling its table of kinds with kinds in use), and one goes on with 7 a
second; then 14 pages of a new
family (file and parameter names) at once from 7 addresses, each holding its thread a quarter of a second, take
within 1.3 times as long as the same pages on the other server, without those names, asked in turns in the same
run.

Usage: kinds_test.py BIN_DIR"""
import http.client
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from dispatch_test import Requests  # noqa: E402
from sharing_test import two_threads  # noqa: E402
from site_support import Checks, report, stop  # noqa: E402


# Holds its thread a quarter of a second of the clock, however busy the machine: what pages of it take together
# is what the dispatcher lets run at once.
HOLD_PAGE = b"""<%
t = Timer
Do While Timer - t < 0.25 And Timer >= t
  x = x + 1
Loop
Response.Write "held"
%>"""


def case_kinds(bin_dir, failures):
    check = failures.check
    servers = []
    try:
        for prefix in ("tn-kinds-filled-", "tn-kinds-control-"):
            work, server, port, _ = two_threads(bin_dir, prefix)
            scripts = os.path.join(work, "program", "share", "tunaro", "Server", "Scripts")
            with open(os.path.join(scripts, "hold.tns"), "wb") as f:
                f.write(HOLD_PAGE)
            with open(os.path.join(scripts, "tiny.tns"), "wb") as f:
                f.write(b"<% Response.Write \"x\" %>")
            servers.append((work, server, port))
        filled = servers[0][2]
        names = iter(range(1 << 30))
        lock = threading.Lock()

        def new_names(count, source="127.0.0.2"):
            """`count` parameter names of their own, each asked for twice, from `source` over keep-alive."""
            conn = http.client.HTTPConnection("127.0.0.1", filled, timeout=60, source_address=(source, 0))
            for _ in range(count):
                with lock:
                    n = next(names)
                for _ in range(2):
                    conn.request("GET", "/tiny.tns?n%d=1" % n)
                    conn.getresponse().read()
            conn.close()

        # From two addresses, so that both threads fill (one address runs on one of two); a sanitized build
        # takes its time over them.
        fill = [threading.Thread(target=new_names, args=(1050, "127.0.0.%d" % (2 + n % 2))) for n in range(4)]
        t0 = time.monotonic()
        for t in fill:
            t.start()
        for t in fill:
            t.join()
        print("kinds: 4,200 new names, twice each, in %.1f s" % (time.monotonic() - t0))
        done = threading.Event()

        def keep_full():
            while not done.is_set():
                new_names(1)
                time.sleep(1 / 7)

        keeper = threading.Thread(target=keep_full, daemon=True)
        keeper.start()

        def fourteen(port, family):
            """14 pages of a new family at once, two from each of 7 addresses: the seconds until all are answered."""
            asks = Requests(port)
            t0 = time.monotonic()
            for n in range(14):
                asks.send("127.0.3.%d" % (1 + n % 7), "/hold.tns?%s=%d" % (family, n // 7))
            asks.wait_all(120)
            took = time.monotonic() - t0
            answered = sum(1 for a in asks.answers.values() if a.startswith(b"HTTP/1.1 200"))
            asks.close()
            return took, answered

        took = {0: [], 1: []}
        for round_ in range(3):
            for which in (1, 0):
                took[which].append(fourteen(servers[which][2], "r%d" % round_))
        done.set()
        keeper.join(timeout=30)
        print("kinds: 14 pages of a new family, with the names %s, without %s" % (took[0], took[1]))
        check("kinds: every page answered", all(a == 14 for _, a in took[0] + took[1]), str(took))
        filled_s, control_s = sum(t for t, _ in took[0]), sum(t for t, _ in took[1])
        check("kinds: with the table of kinds full, within 1.3 times as long as without",
              filled_s < 1.3 * control_s, "%.2f s against %.2f s" % (filled_s, control_s))
    finally:
        for work, server, _ in servers:
            stop(server, work)


def main(bin_dir):
    failures = Checks()
    case_kinds(bin_dir, failures)
    report(failures, "kinds test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
