#!/usr/bin/python3
"""Eight browsers, two connections each, on the page of a saved filter that runs out its whole 5 s budget, against
a real tnserver: while those pages run, the login page and a light page (the ratings list, from the same page
file) are answered from other addresses, without waiting for the slow pages queued before them; and the slow pages
are answered too. Then slow pages of as many queries, more than the threads: each learns in its run that it is
heavy and waits for a place in the queue, so the login page is still answered; every one is answered in turn,
or told when to come back once it has waited longer than a page may run.

Usage: heavy_pages_test.py BIN_DIR"""
import os
import select
import socket
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import Checks, new_site, report, start_server, stop, tone  # noqa: E402
from descriptors_test import login_page  # noqa: E402

# Yields no row and runs until its time budget stops it.
# Endless in constant memory (the count reads its recursion as it goes), so only its time stops it.
ENDLESS = ("with recursive c(x) as (select 1 union all select x + 1 from c) "
           "select files.* from files where id = (select count(*) from c where x < -1)")
BROWSERS = 8


def ask(port, source, path):
    s = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    return s


class Pending:
    """Slow requests whose answers are read as they come: poll() takes what has come, `ended` lists those
    answered whole, started() counts those of which anything came."""

    def __init__(self, sockets):
        self.sockets = {s: b"" for s in sockets}
        self.ended = []

    def poll(self, wait=0):
        while True:
            open_ones = [s for s in self.sockets if s not in self.ended]
            readable = select.select(open_ones, [], [], wait)[0] if open_ones else []
            if not readable:
                return
            wait = 0
            for s in readable:
                piece = s.recv(65536)
                if piece:
                    self.sockets[s] += piece
                else:
                    self.ended.append(s)

    def started(self):
        return sum(1 for answer in self.sockets.values() if answer)

    def close(self):
        for s in self.sockets:
            s.close()


def main(bin_dir):
    def fill(music):
        for name in ("alpha", "beta", "gamma"):
            tone(os.path.join(music, name + ".wav"), 4000)

    work, env, port = new_site(bin_dir, "tn-heavy-", fill)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    slow_id = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Slow', ?)", (ENDLESS,)).lastrowid
    db.commit()
    db.close()

    server, port = start_server(bin_dir, env, work, port)
    failures = Checks()
    check = failures.check
    slow = None
    try:
        # Two connections from each browser, all at once.
        slow = Pending([ask(port, "127.0.0.%d" % (2 + b), "/?view=filters&id=%d" % slow_id)
                        for b in range(BROWSERS) for _ in range(2)])
        # Every slow request is in before the others: without a share, they would all come first.
        time.sleep(0.5)
        light = []
        for source, path, expected in (("127.0.0.30", "/login.tns", b"<form"),
                                       ("127.0.0.31", "/?view=ratings", b"view=ratings&amp;id=5"),
                                       ("127.0.0.32", "/login.tns", b"<form")):
            answer = login_page(port, source, 60, path)
            slow.poll()
            light.append((path, answer, expected, slow.started()))
        for path, answer, expected, ended in light:
            check(path + " answered", answer.startswith(b"HTTP/1.1 200") and expected in answer, repr(answer[:300]))
            # Without a share it would wait for the slow pages queued before it, all but one wave of them ended.
            check(path + " answered before the slow pages queued before it", ended < BROWSERS,
                  "%d had been answered" % ended)
        # The slow pages are not starved: they end in turn, each with its filter run out (a page that says so).
        deadline = time.monotonic() + 120
        while len(slow.ended) < 2 and time.monotonic() < deadline:
            slow.poll(1)
        answered = [slow.sockets[s] for s in slow.ended]
        check("slow pages answered", len(answered) >= 2 and all(b"This filter took too long." in a for a in answered),
              repr([a[-300:] for a in answered]))
        # Slow pages each of a query of its own, more than there are threads: each learns in its run that it is
        # heavy; with the heavy places taken it goes back to the queue to wait for one, holding no thread.
        varied = Pending([ask(port, "127.0.0.%d" % (40 + i), "/?view=filters&id=%d&n=%d" % (slow_id, i))
                          for i in range(24)])
        time.sleep(1)
        answer = login_page(port, "127.0.0.33", 60)
        check("login page answered among them", answer.startswith(b"HTTP/1.1 200") and b"<form" in answer,
              repr(answer[:300]))
        deadline = time.monotonic() + 120
        while len(varied.ended) < len(varied.sockets) and time.monotonic() < deadline:
            varied.poll(1)
        answers = [varied.sockets[s] for s in varied.ended]
        busy = [a for a in answers if a.startswith(b"HTTP/1.1 503")]
        # Answered: its filter ran out of its time (the page, or its error page); or busy, with when to come back.
        check("every heavy page answered, or told when to come back",
              len(answers) == len(varied.sockets) and
              all((a.startswith(b"HTTP/1.1 200") or a.startswith(b"HTTP/1.1 500")) and b"</html>" in a.lower()
                  or (a.startswith(b"HTTP/1.1 503") and b"Retry-After: " in a) for a in answers),
              repr([a[:300] for a in answers if not a.startswith(b"HTTP/1.1 503")][:3]))
        print("%d heavy pages of as many queries: %d answered, %d told to come back" %
              (len(varied.sockets), len(answers) - len(busy), len(busy)))
        varied.close()
        check("server still runs", server.poll() is None)
    finally:
        if slow:
            slow.close()
        stop(server, work)
    report(failures, "heavy pages test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
