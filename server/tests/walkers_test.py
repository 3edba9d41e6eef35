#!/usr/bin/python3
"""Readers paging together, on a real tnserver with two page threads (two cores, taskset), over real sockets
from 127.x addresses: eight walkers, each from an address of its own and one request at a time, follow the Next
links (and the ratings list's Previous links back) of the artists list, searches for words of their own, a saved
filter and a rating's files, over a library of 6,000 rows, for WALK_SECONDS (default 40): no page is answered
503 and every walker goes on.

Usage: walkers_test.py BIN_DIR"""
import http.client
import os
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from dispatch_test import cpus  # noqa: E402
from site_support import Checks, finish, link, music_site, start_server  # noqa: E402

ROWS = 6000
WORDS = ("amber harbour velvet engine copper morning lantern paper quiet northern shore evening rusty compass "
         "saturday rain lighthouse keeper tide fog rooms sky").split()


def fill(library):
    db = sqlite3.connect(library)
    rows = []
    for n in range(ROWS):
        title = "%s %s %d" % (WORDS[n % len(WORDS)], WORDS[(n // len(WORDS)) % len(WORDS)], n)
        rows.append(("/music/w/%d.mp3" % n, "%d.mp3" % n, title, "Artist %04d" % (n % 1500), "Album %d" % (n % 300),
                     title, str(n % 12 + 1), n % 6, n % 9))
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, "
                   "MD_TRACK, RATING, PLAYCOUNT) VALUES (?, ?, ?, 'mp3', ?, ?, ?, ?, ?, ?)", rows)
    db.execute("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (5, 'Rated', "
               "'select * from files where RATING >= 2 order by MD_TITLE')")
    db.commit()
    db.close()


def walker(port, source, start, back, until, seen, lock):
    """Follows Next links from `start` (then Previous links, with `back`), one request at a time, until the
    time `until`; notes each status in `seen`."""
    address, rel, pages = start, "next", 0
    conn = None
    while time.monotonic() < until:
        if conn is None:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
        try:
            conn.request("GET", address)
            reply = conn.getresponse()
            status, page = reply.status, reply.read().decode("utf-8", "replace")
        except (OSError, http.client.HTTPException) as e:
            status, page = 0, str(e)
            conn.close()
            conn = None
        pages += 1
        with lock:
            seen.setdefault(status, []).append("%s %s page %d" % (source, address, pages))
        if status != 200:
            if conn is not None:
                conn.close()
                conn = None
            time.sleep(0.2)
            continue
        following = link(page, rel)
        if following is None and back and rel == "next":
            rel = "prev"
            following = link(page, rel)
        if following is None:
            address, rel = start, "next"
        else:
            address = following
    if conn is not None:
        conn.close()


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-walkers-", ("one", "two"), 4000)
    fill(library)
    failures = Checks()
    check = failures.check
    server, port = start_server(bin_dir, env, work, port, prefix=cpus(2))
    try:
        seconds = float(os.environ.get("WALK_SECONDS", "40"))
        starts = [("/?view=artists", False), ("/?view=artists", False),
                  ("/search.tns?q=%s" % WORDS[0], False), ("/search.tns?q=%s" % WORDS[1], False),
                  ("/?view=filters&id=5", False), ("/?view=filters&id=5", False),
                  ("/?view=ratings&id=3", True), ("/?view=ratings&id=4", True)]
        seen, lock = {}, threading.Lock()
        until = time.monotonic() + seconds
        walkers = [threading.Thread(target=walker, args=(port, "127.0.4.%d" % (n + 1), start, back, until, seen, lock))
                   for n, (start, back) in enumerate(starts)]
        for w in walkers:
            w.start()
        for w in walkers:
            w.join()
        counts = {status: len(where) for status, where in seen.items()}
        print("walkers: %s in %.0f s" % (counts, seconds))
        check("walkers: pages answered", counts.get(200, 0) > 8, str(counts))
        refused = [w for status, where in seen.items() if status != 200 for w in where]
        check("walkers: no page refused", not refused, "%d: %s" % (len(refused), refused[:8]))
        check("walkers: the server still runs", server.poll() is None)
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish(failures, work, "walkers")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
