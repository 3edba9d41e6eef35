#!/usr/bin/python3
"""A page's whole answer within its budget, through curl and a real server: browsers that open at once a saved
filter whose rows each hold five texts of about 670 KB (each under the value limit) get a page that stops and
says why, and the server's memory stays far below what copying those rows would take; a filter of ordinary rows
still lists its files, and the other pages still answer.

Usage: budget_test.py BIN_DIR"""
import re
import sqlite3
import subprocess
import sys
import threading

from site_support import Checks, curl, finish, logged_times, music_site, start_server

ROWS = 30
BROWSERS = 4
# The whole server while the browsers' pages run, under AddressSanitizer: about 110 MB with their budgets,
# and more than 450 MB when each page copies its rows whole.
PEAK_MIB = 250


def huge_filter(path):
    """A filter whose five texts of a row are each the hex of FULLPATH with every "/" replaced by FULLPATH, as
    many times over as keeps a text between 200 and 500 KB (its hex under the 1 MiB a value may hold)."""
    grown, depth = path, 0
    while len(grown) < 200000:
        grown, depth = grown.replace("/", path), depth + 1
    assert len(grown) < 500000, len(grown)
    text = "FULLPATH"
    for _ in range(depth):
        text = "replace(%s, '/', FULLPATH)" % text
    columns = ", ".join("hex(%s) AS %s" % (text, name) for name in ("FULLPATH", "MD_TITLE", "FILENAME", "TYPE",
                                                                    "MD_TRACK"))
    return "SELECT ID, %s, SIZE, DURATION FROM FILES" % columns


def main(bin_dir):
    # Four folders deep, as a collection sorted by artist, album and disc.
    work, env, port, library = music_site(bin_dir, "tn-budget-", ["%02d track" % n for n in range(1, ROWS + 1)], 400,
                                          ("Artists", "Some Band", "Album", "Disc 1"))
    db = sqlite3.connect(library)
    paths = [p for (p,) in db.execute("SELECT FULLPATH FROM FILES")]
    db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Huge', ?)", (huge_filter(max(paths, key=len)),))
    db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Plain', 'select * from files')")
    ids = dict(db.execute("SELECT DESCRIPT, ID FROM MFILTERS"))
    db.commit()
    db.close()

    failures = Checks()
    check = failures.check
    check("library rows", len(paths) == ROWS, str(len(paths)))
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port
        answers = [None] * BROWSERS

        def browse(i):
            try:
                answers[i] = curl(base + "/?view=filters&id=%d" % ids["Huge"])
            except subprocess.CalledProcessError as e:  # no answer within curl's minute
                answers[i] = (0, "", str(e).encode())

        browsers = [threading.Thread(target=browse, args=(i,)) for i in range(BROWSERS)]
        for b in browsers:
            b.start()
        for b in browsers:
            b.join()
        with open("/proc/%d/status" % server.pid) as f:
            peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024
        check("server memory", peak < PEAK_MIB, "peak %.0f MiB" % peak)
        # The page stops and says so; what stopped it is in the server's log.
        for status, _, body in answers:
            check("huge filter page stopped", status == 500 and b"could not be shown" in body,
                  "%d %r" % (status, body[:300]))
        logged = logged_times(work, "The page was stopped: it would take more than", BROWSERS)
        check("the server's log says why", logged >= BROWSERS, "%d of %d" % (logged, BROWSERS))

        status, _, body = curl(base + "/?view=filters&id=%d" % ids["Plain"])
        check("plain filter page", status == 200 and body.count(b'class="dur"') == 25, "%d" % status)
        status, _, _ = curl(base + "/login.tns")
        check("login page", status == 200, str(status))
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish(failures, work, "budget test")


if __name__ == "__main__":
    main(sys.argv[1])
