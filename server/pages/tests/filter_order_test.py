#!/usr/bin/python3
"""Slow saved filters that sort first do not hold back the counts of the fast ones, through curl and a real
server: once every fast filter shows its count on the filter page, most slow ones still show "counting" (the
fast ones were not counted after them), and in the end each slow one shows that it ran out its budget ("took
too long"), not "counting" for ever.

Usage: filter_order_test.py BIN_DIR"""
import sqlite3
import sys
import time

from filters_test import ENDLESS, RAN_OUT, counts
from site_support import Checks, curl, finish, music_site, start_server

SLOW = ["A slow %d" % n for n in range(1, 7)]
FAST = [
    # name, statement, count
    ("B all", "select * from files", 3),
    ("C alpha", "select * from files where filename like 'alpha%'", 1),
    ("D not alpha", "select * from files where filename not like 'alpha%'", 2),
    ("E none", "select * from files where id < 0", 0),
    ("F short", "select * from files where length(filename) < 9", 1),
    ("G ids", "select * from files where id in (select id from files order by id limit 2)", 2),
]


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-filter-order-", ("alpha", "beta", "gamma"), 400)
    db = sqlite3.connect(library)
    for n, name in enumerate(SLOW, 1):
        db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", (name, ENDLESS % -n))
    for name, sql, _ in FAST:
        db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", (name, sql))
    db.commit()
    db.close()

    failures = Checks()
    check = failures.check
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port
        # Views half a second apart: the first one in which every fast filter shows its count.
        deadline = time.monotonic() + 180
        while True:
            shown = counts(curl(base + "/?view=filters")[2])
            if all(shown.get(name, (0, "counting"))[1] != "counting" for name, _, _ in FAST):
                break
            if time.monotonic() > deadline:
                break
            time.sleep(0.5)
        for name, _, expected in FAST:
            check("count of " + name, shown.get(name, (0, None))[1] == expected, str(shown.get(name)))
        waiting = [name for name in SLOW if shown.get(name, (0, None))[1] == "counting"]
        check("fast filters counted before the slow ones", len(waiting) >= len(SLOW) // 2, str(shown))

        # Every slow filter ends with its budget used.
        deadline = time.monotonic() + 180
        while "counting" in [c for _, c in shown.values()] and time.monotonic() < deadline:
            time.sleep(1)
            shown = counts(curl(base + "/?view=filters")[2])
        for name in SLOW:
            check("count of " + name, shown.get(name, (0, None))[1] == RAN_OUT, str(shown.get(name)))
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish(failures, work, "filter order test")


if __name__ == "__main__":
    main(sys.argv[1])
