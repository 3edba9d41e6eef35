#!/usr/bin/python3
"""No shortage of memory ends the server, through curl and a real tnserver:

- threads: allocations fail where the thread that counts saved filters prepares one, and where the search
  index's reader copies the rows of its first reading (a shim preloaded into the server, so this runs under
  the sanitizers too): the filter page and the search are answered and the server runs on; the filter is
  counted in a later round, the next search finds its row, and a light page is answered;
- limits: (not under a sanitizer, which cannot start under an address-space limit) a library of 230,000 rows,
  the server under `ulimit -v` of 300000 and of 200000 KB: a search, three more and a light page leave it
  running, and the light page is answered (a page refused or failed for want of memory is an answer too);
- artists: the same library under 200000 KB on every core: the artists page and four searches after it are
  each answered with their rows, or 503 "short of memory" and said on standard error, never as a failed page;
  under 150000 KB, 20 requests of the login, filter and list pages are answered and leave it running;
- many_artists: (not under a sanitizer) 230,000 rows by 40,000 artists, the server under 200000 KB on two cores:
  the artists page, then four searches and a deep search page, each with its rows;
- browsing: (not under a sanitizer) 230,000 rows by 100,004 artists, the server under 200000 KB on two cores: a
  run of browsing (artists, a deep artists page, searches, deep pages of a rating, filters and a folder, an item)
  leaves the artists page its room: its first and a deep page answer the right rows, in the reader's order;
- served: (not under a sanitizer either) the same library behind a login whose password takes the real number
  of rounds, the server on two cores under `prlimit --as` of 300000 and of 200000 KB: six addresses post 8 MB
  login forms, six at a time, for 15 s (6 s under the smaller limit) while the style sheet is asked for: it is
  answered throughout (under 200000 KB, refused for want of memory at times); then a login, a list and two
  searches are served (200, with their rows), and the server runs on.

Usage: shortage_test.py BIN_DIR [CASE...]"""
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

from site_support import FORM_BYTES, Checks, answer, music_site, report, sanitized, start_server

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from dispatch_test import cpus, get, status, stored_password  # noqa: E402

# The text of the index's reading, and a saved filter's own.
INDEX_READING = "PLAYCOUNT, substr("
FILTER_MARK = "'short of memory'"
ROWS = 230000
WORDS = ["Morning", "Harbour", "Lantern", "Copper", "Rain", "Window", "Compass", "Tide", "Fog", "Keeper", "Paper",
         "Quiet", "Northern", "Shore", "Evening", "Saturday", "Rusty", "Velvet", "Engine", "Sky"]


def preload(bin_dir, env):
    """The shim that fails allocations, preloaded; under AddressSanitizer after its runtime, which must come
    first."""
    libs = []
    for line in subprocess.run(["ldd", os.path.join(bin_dir, "tnserver")], capture_output=True,
                               text=True).stdout.splitlines():
        found = re.search(r"(\S*libasan\S*) => (\S+)", line)
        if found:
            libs.append(found.group(2))
    libs.append(os.path.join(bin_dir, "libtn_shortage_shim.so"))
    env["LD_PRELOAD"] = " ".join(libs)


def stop(server):
    if server.poll() is None:
        server.terminate()
    server.wait(timeout=60)


def add_filter(library, name, sql):
    db = sqlite3.connect(library)
    db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", (name, sql))
    db.commit()
    db.close()


def count_shown(body, name):
    shown = re.search(rb">" + name.encode() + rb"</a> <span class=\"cnt\">([^<]*)</span>", body)
    return shown.group(1) if shown else None


def case_threads(bin_dir, failures):
    check = failures.check
    work, env, port, library = music_site(bin_dir, "tn-shortage-", ["alpha", "beta", "gamma"], 400)
    add_filter(library, "Alphas", "SELECT * FROM FILES WHERE FULLPATH LIKE '%/alpha.wav' AND " + FILTER_MARK +
               " <> ''")
    preload(bin_dir, env)
    env["TN_SHORTAGE_SQL"] = INDEX_READING + "\n" + FILTER_MARK
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port
        # The first round's count runs short; pages that show the filter ask again until it is counted.
        status, body = answer(base + "/?view=filters")
        print("threads: the filter page whose count ran short answered %d, showing %r" % (
            status, count_shown(body, "Alphas")))
        check("threads: the server runs on after the count ran short", server.poll() is None, str(server.poll()))
        deadline = time.monotonic() + 30
        shown = None
        while server.poll() is None and time.monotonic() < deadline:
            status, body = answer(base + "/?view=filters")
            shown = count_shown(body, "Alphas")
            if status != 200 or shown == b"1":
                break
            time.sleep(0.5)
        check("threads: the filter is counted after its first count ran short", status == 200 and shown == b"1",
              "%d %r" % (status, shown))
        status, body = answer(base + "/search.tns?q=alpha")
        print("threads: the search whose reading ran short answered %d" % status)
        check("threads: the search whose reading ran short is answered, or refused for want of memory",
              status in (200, 503), str(status))
        check("threads: the server runs on after the reader ran short", server.poll() is None, str(server.poll()))
        status, body = answer(base + "/search.tns?q=alpha")
        check("threads: the next search finds its row", status == 200 and body.count(b"<li>") == 1,
              "%d %r" % (status, body[-300:]))
        status, _ = answer(base + "/?view=ratings")
        check("threads: a light page after", status == 200, str(status))
        check("threads: the server still runs", server.poll() is None, "ended with %s" % server.poll())
    finally:
        stop(server)
    return work


def fill(library, artists=17):
    db = sqlite3.connect(library)

    def artist(n):
        if artists == 17:
            return WORDS[n % 17] + " Band"
        return "%s %s Band %d" % (WORDS[n % artists % 17], WORDS[n % artists % 19], n % artists)

    def rows():
        for n in range(ROWS):
            title = " ".join(WORDS[(n * k + k) % len(WORDS)] for k in (3, 7, 11))
            yield ("/music/many/%06d %s.mp3" % (n, title), "%06d %s.mp3" % (n, title), "%06d %s" % (n, title),
                   "mp3", artist(n), WORDS[n % 13] + " Album", title, str(n % 30 + 1), n % 5 + 1)

    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK, "
                   "RATING) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows())
    db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Harbours', "
               "'SELECT * FROM FILES WHERE MD_TITLE LIKE ''%Harbour%''')")
    db.commit()
    db.close()


def filled_site(bin_dir, case, artists=17):
    """The site of the many rows (by so many artists), or None where the server is built with a sanitizer (which
    cannot start under an address-space limit)."""
    if sanitized(os.path.join(bin_dir, "tnserver")):
        print("%s: skipped, the server is built with a sanitizer" % case)
        return None
    work, env, port, library = music_site(bin_dir, "tn-shortage-%s-" % case, ["alpha"], 400)
    fill(library, artists)
    return work, env, port, library


def case_limits(bin_dir, failures):
    check = failures.check
    site = filled_site(bin_dir, "limits")
    if not site:
        return None
    work, env, port, library = site
    for kib in (300000, 200000):
        server, port = start_server(bin_dir, env, work, port, prefix=("prlimit", "--as=%d" % (kib * 1024)))
        try:
            base = "http://127.0.0.1:%d" % port
            seen = []
            for url in ["/search.tns?q=harbour", "/search.tns?q=lantern%20copper", "/search.tns?q=artist:rain",
                        "/search.tns?q=tide", "/?view=ratings"]:
                status, _ = answer(base + url)
                seen.append(status)
            # Refused (503) or failed (500) for want of memory is an answer; no answer means the server went.
            print("limits: under %d KB: %s" % (kib, seen))
            check("limits: under %d KB the light page after the searches is answered" % kib, seen[-1] != 0,
                  str(seen))
            check("limits: under %d KB the server still runs" % kib, server.poll() is None, str(server.poll()))
        finally:
            stop(server)
    server, port = start_server(bin_dir, env, work, port, prefix=("prlimit", "--as=%d" % (150000 * 1024)))
    try:
        base = "http://127.0.0.1:%d" % port
        seen = []
        for n in range(20):
            status, _ = answer(base + ["/login.tns", "/?view=filters", "/?view=ratings&id=3"][n % 3])
            seen.append(status)
        print("limits: under 150000 KB: %s" % seen)
        check("limits: under 150000 KB 20 pages are answered", 0 not in seen, str(seen))
        check("limits: under 150000 KB the server still runs", server.poll() is None, str(server.poll()))
    finally:
        stop(server)
    return work


def case_artists(bin_dir, failures):
    """The artists page, then four searches, under 200000 KB on every core this machine gives (a page thread
    each, with its stack): each is answered with its rows, or 503 "short of memory", said on standard error too;
    never as a page that failed."""
    check = failures.check
    site = filled_site(bin_dir, "artists")
    if not site:
        return None
    work, env, port, library = site
    said = os.path.join(work, "stderr.txt")
    server, port = start_server(bin_dir, env, work, port, prefix=(
        "sh", "-c", 'exec "$0" "$@" 2>>"%s"' % said, "prlimit", "--as=%d" % (200000 * 1024)))
    try:
        base = "http://127.0.0.1:%d" % port
        seen = []
        for url, rows in (("/", b'<li><a href="/?artist='), ("/search.tns?q=harbour", b"<li>"),
                          ("/search.tns?q=lantern%20copper", b"<li>"), ("/search.tns?q=artist:rain", b"<li>"),
                          ("/search.tns?q=tide", b"<li>")):
            status, body = answer(base + url)
            seen.append(status)
            check("artists: under 200000 KB %s answers its rows or 503 short of memory" % url,
                  (status == 200 and rows in body) or (status == 503 and b"short of memory" in body),
                  "%d %r" % (status, body[-300:]))
        print("artists: under 200000 KB, the artists page then four searches: %s" % seen)
        with open(said, "rb") as f:
            stderr = f.read()
        check("artists: a shortage is said on standard error", 503 not in seen or b"short of memory" in stderr,
              repr(stderr[-300:]))
        check("artists: the server still runs", server.poll() is None, str(server.poll()))
    finally:
        stop(server)
    return work


ARTIST_ROW = re.compile(rb'<li><a href="/\?artist=[^"]*">([^<]*)</a> <span class="cnt">(\d+)</span></li>')
ARTISTS = b'<li><a href="/?artist='


def served_on_two_cores(bin_dir, failures, what, site, pages):
    """The server of `site` under 200000 KB on two cores answers each of `pages` (its URL, and a text its rows
    hold or the list of artists it shows, with their counts) with its rows, says nothing ran short and runs on."""
    check = failures.check
    work, env, port, library = site
    said = os.path.join(work, "stderr.txt")
    server, port = start_server(bin_dir, env, work, port, prefix=(
        "sh", "-c", 'exec "$0" "$@" 2>>"%s"' % said, "prlimit", "--as=%d" % (200000 * 1024)) + cpus(2))
    try:
        base = "http://127.0.0.1:%d" % port
        seen = []
        for url, rows in pages:
            status, body = answer(base + url)
            seen.append(status)
            if isinstance(rows, bytes):
                shown, detail = rows in body, body[-300:]
            else:
                listed = [(name.decode(), int(n)) for name, n in ARTIST_ROW.findall(body)]
                shown, detail = listed == rows, listed[:3] or body[-300:]
            check("%s: under 200000 KB on two cores %s answers its rows" % (what, url), status == 200 and shown,
                  "%d %r" % (status, detail))
        with open("/proc/%d/status" % server.pid) as f:
            space = re.search(r"VmSize:\s+(\d+)", f.read()).group(1)
        print("%s: under 200000 KB on two cores: %s, then %s KB in use" % (what, seen, space))
        with open(said, "rb") as f:
            stderr = f.read()
        check(what + ": nothing ran short", b"short of memory" not in stderr, repr(stderr[-300:]))
        check(what + ": the server still runs", server.poll() is None, str(server.poll()))
    finally:
        stop(server)
    return work


def case_many_artists(bin_dir, failures):
    """230,000 rows by 40,000 artists, the server under 200000 KB on two cores: the artists page, then four
    searches and a deep page of a search are each answered with their rows. What the artists page read (its
    list of artists, the library pages SQLite cached for it) is not kept where the search index must read the
    library."""
    site = filled_site(bin_dir, "many-artists", 40000)
    if not site:
        return None
    return served_on_two_cores(bin_dir, failures, "many artists", site, [
        ("/", ARTISTS), ("/search.tns?q=harbour", b"<li>"), ("/search.tns?q=lantern%20copper", b"<li>"),
        ("/search.tns?q=artist:rain", b"<li>"), ("/search.tns?q=tide", b"<li>"),
        ("/search.tns?q=harbour&p=3000", b"<li>")])


def artists_in_order(library):
    """The artists page's rows as the library holds them: the unknown group (blank names) first, then each name
    with its count in the reader's order, which for names of ASCII letters, digits and spaces is their lower
    case's."""
    db = sqlite3.connect(library)
    groups = db.execute("SELECT ifnull(MD_ARTIST, ''), count(*) FROM FILES GROUP BY MD_ARTIST").fetchall()
    db.close()
    blank = sum(n for name, n in groups if not name.strip())
    named = sorted(((name, n) for name, n in groups if name.strip()), key=lambda g: g[0].lower())
    return ([("Unknown", blank)] if blank else []) + named


def case_browsing(bin_dir, failures):
    """230,000 rows by 100,004 artists, the server under 200000 KB on two cores: after a run of browsing the
    artists page still answers its rows, the first page and a deep one. What the artists page reads for its page
    (every name, to sort them) goes back to the system when the page ends, and is small enough to be read again
    beside what the other pages of the run left the server holding."""
    site = filled_site(bin_dir, "browsing", 100004)
    if not site:
        return None
    library = site[3]
    db = sqlite3.connect(library)
    db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Fives', 'SELECT * FROM FILES WHERE RATING = 5')")
    db.execute("INSERT INTO VFOLDERS (ID, DESCRIPT) VALUES (1, 'Thirds')")
    db.execute("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, ID FROM FILES WHERE ID % 3 = 0")
    filters = dict(db.execute("SELECT DESCRIPT, ID FROM MFILTERS"))
    db.commit()
    db.close()
    artists = artists_in_order(library)
    failures.check("browsing: the library's artists", len(artists) == 100005, str(len(artists)))
    files = b'class="dur"'
    return served_on_two_cores(bin_dir, failures, "browsing", site, [
        ("/", ARTISTS), ("/?view=artists&p=4950", ARTISTS), ("/search.tns?q=harbour", b"<li>"),
        ("/search.tns?q=lantern%20copper", b"<li>"), ("/search.tns?q=artist:rain", b"<li>"),
        ("/search.tns?q=tide", b"<li>"), ("/?view=ratings&id=3&p=38000", files),
        ("/?view=filters&id=%d&p=99999999" % filters["Harbours"], files),
        ("/?view=filters&id=%d" % filters["Fives"], files), ("/?view=folders&id=1&p=99999999", files),
        ("/item.tns?id=1234", b"/track.mp3?id=1234"), ("/search.tns?q=copper", b"<li>"),
        # After the run: the artists page, first and deep, with the right rows in the reader's order.
        ("/", artists[:100]), ("/?view=artists&p=50000", artists[49999:50099]), ("/", artists[:100])])


PASSWORD = "the right one"


def case_served(bin_dir, failures):
    check = failures.check
    site = filled_site(bin_dir, "served")
    if not site:
        return None
    work, env, port, library = site
    db = sqlite3.connect(library)
    db.execute("UPDATE CONFIG SET VALUE = '1' WHERE KEY = 'SERVERLOGIN'")
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'", (stored_password(PASSWORD, 600000),))
    db.commit()
    db.close()
    form = b"login=admin&password=" + b"a" * (FORM_BYTES - 21)
    for kib in (300000, 200000):
        what = "served: under %d KB" % kib
        server, port = start_server(bin_dir, env, work, port,
                                    prefix=("prlimit", "--as=%d" % (kib * 1024)) + cpus(2))
        try:
            done = threading.Event()
            posted = []

            def post(source):
                while not done.is_set():
                    posted.append(status(get(port, source, "/login.tns", 60, body=form)))

            posts = [threading.Thread(target=post, args=("127.0.0.%d" % (20 + n),), daemon=True) for n in range(6)]
            for t in posts:
                t.start()
            sheets = []
            until = time.monotonic() + (15 if kib == 300000 else 6)
            while time.monotonic() < until and server.poll() is None:
                sheets.append(status(get(port, "127.0.0.2", "/style.css", 30)))
                time.sleep(0.5)
            done.set()
            for t in posts:
                t.join(timeout=120)
            print("%s: %d forms answered %s; style sheets %s" % (
                what, len(posted), sorted(set(posted)), sorted(set(sheets))))
            check(what + ", the server runs on through the posts", server.poll() is None, str(server.poll()))
            # Under the smaller limit the forms in hand can take what is left: the style sheet may be refused
            # for want of memory then, but it is answered.
            check(what + ", the style sheet answered throughout the posts",
                  sheets and all(s == b"200" or (kib < 300000 and s == b"503") for s in sheets), str(sheets))
            login = get(port, "127.0.0.3", "/login.tns", 60,
                        body=urllib.parse.urlencode({"login": "admin", "password": PASSWORD}).encode())
            session = re.search(rb"\r\nSet-Cookie: TNS_SESSIONID=([^;\r\n]+)", login)
            check(what + ", the login is served", status(login) == b"200" and session is not None, login[:300])
            cookie = session.group(1).decode() if session else None
            seen = []
            for path, rows in (("/?view=ratings&id=3", b"<li"), ("/search.tns?q=harbour", b"<li>"),
                               ("/search.tns?q=lantern%20copper", b"<li>")):
                page = get(port, "127.0.0.3", path, 90, cookie=cookie)
                seen.append((path, status(page)))
                check("%s, %s is served with its rows" % (what, path), status(page) == b"200" and rows in page,
                      page[:300])
            print("%s: login %s, then %s" % (what, status(login), seen))
            check(what + ", the server still runs", server.poll() is None, str(server.poll()))
        finally:
            stop(server)
    return work


def main(bin_dir, cases):
    failures = Checks()
    runs = {"threads": case_threads, "limits": case_limits, "artists": case_artists,
            "many_artists": case_many_artists, "browsing": case_browsing, "served": case_served}
    works = [work for work in (runs[name](bin_dir, failures) for name in cases or runs) if work]
    for work in works:
        if failures:
            print("left for a look: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    report(failures, "shortage test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2:])
