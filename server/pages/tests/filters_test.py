#!/usr/bin/python3
"""Saved filters asked for with curl from a real server: a filter that would make one huge value (randomblob,
zeroblob, printf, a doubling recursion) or whose text holds a NUL lists nothing, on the filter page and on its
own page; the filter page counts its filters once while the library stays as it is, and again after a change.

Usage: filters_test.py BIN_DIR"""
import os
import re
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

from site_support import Checks, curl, free_port, report, start_server, stop, tone

# An endless count that yields no row: it runs until its time budget stops it.
ENDLESS = "with recursive c(x) as (select 1 union all select x + 1 from c) select files.* from files, c where c.x = 0"

FILTERS = [
    # name, statement, count shown
    ("Everything", "select * from files", 3),
    ("Blob", "select * from files where length(randomblob(50000000)) > 0", 0),
    ("Zeroblob", "select * from files where length(hex(zeroblob(50000000))) > 0", 0),
    ("Printf", "select * from files where length(printf('%.*c', 50000000, 'x')) > 0", 0),
    ("Doubling", "with recursive r(x, n) as (select 'ab', 0 union all select x || x, n + 1 from r where n < 25) "
                 "select files.* from files, r where n = 25 and length(x) > 0", 0),
    ("Nul", "select * from files\0 where id = -1", 0),
    ("Slow", ENDLESS, 0),
]


def counts(body):
    """Filter name -> (id, count) as the filter page lists them."""
    found = re.findall(r'<a href="/\?view=filters&amp;id=(\d+)">([^<]*)</a> <span class="cnt">(\d+)</span>',
                       body.decode("utf-8", "replace"))
    return {name: (int(fid), int(cnt)) for fid, name, cnt in found}


def main(bin_dir):
    work = tempfile.mkdtemp(prefix="tn-filters-")
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    port = free_port(socket.SOCK_STREAM)
    env["TUNARO_SERVER_CONTROL_PORT"] = str(free_port(socket.SOCK_DGRAM))
    music = os.path.join(work, "music")
    os.makedirs(music)
    for name in ("alpha", "beta", "gamma"):
        tone(os.path.join(music, name + ".wav"), 4000)
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port), music], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    library = os.path.join(work, "data", "data.tnd")
    db = sqlite3.connect(library)
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    for name, sql, _ in FILTERS:
        db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", (name, sql))
    db.commit()
    stored = db.execute("SELECT QSQL FROM MFILTERS WHERE DESCRIPT = 'Nul'").fetchone()[0]
    assert "\0" in stored, repr(stored)  # kept whole, NUL and all
    db.close()

    server, port = start_server(bin_dir, env, work, port)
    failures = Checks()
    check = failures.check

    try:
        base = "http://127.0.0.1:%d" % port
        start = time.monotonic()
        status, _, body = curl(base + "/?view=filters")
        first = time.monotonic() - start
        listed = counts(body)
        check("filter page", status == 200, str(status))
        for name, _, expected in FILTERS:
            check("count of " + name, listed.get(name, (0, -1))[1] == expected, str(listed.get(name)))

        # Each filter's own page lists none of the files of a filter that was refused or stopped.
        for name, _, expected in FILTERS:
            if name not in listed:
                continue
            status, _, body = curl(base + "/?view=filters&id=%d" % listed[name][0])
            shown = [f for f in ("alpha", "beta", "gamma") if f.encode() in body]
            check("files of " + name, len(shown) == expected, "%d %s" % (status, shown))

        # The slow filter ran out its budget on the first view; a second view, the library unchanged, shows the
        # counts it made then instead of running every filter again.
        start = time.monotonic()
        status, _, body = curl(base + "/?view=filters")
        second = time.monotonic() - start
        check("slow filter ran on the first view", first >= 4.5, "%.1f s" % first)
        check("second view counts nothing again", second < first / 2, "first %.1f s, second %.1f s" % (first, second))
        check("second view counts", counts(body) == listed, str(counts(body)))

        # A change to the library counts again.
        db = sqlite3.connect(library)
        db.execute("DELETE FROM FILES WHERE FILENAME LIKE 'gamma%'")
        db.commit()
        db.close()
        status, _, body = curl(base + "/?view=filters")
        check("count after a change", counts(body).get("Everything", (0, -1))[1] == 2, str(counts(body)))
    finally:
        stop(server, work)
    report(failures, "filters test")


if __name__ == "__main__":
    main(sys.argv[1])
