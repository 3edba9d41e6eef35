#!/usr/bin/python3
"""Every statement a page runs within the page's budget, through curl and a real server:

- saved filters that sort or group 20,000 rows by large values computed as they run end with their bound (the
  page says so), and the server's temporary files (SQLite's folder pointed at a folder of the test) stay small
  meanwhile, while the pages run and while the filters are counted;
- eight browsers at once on the fixed pages (artists, the files of an artist, ratings) of a library whose owner
  put 200 values of 200-600 KB into its rows get their pages, each listing its rows, and the server's memory
  stays bounded;
- a filter that ran out of its time shows that it did on the filter page ("took too long", not the 0 of an empty
  one), and its own page is a normal page that says the filter took too long.

Usage: statements_test.py BIN_DIR"""
import os
import re
import sqlite3
import subprocess
import sys
import threading
import time

from site_support import Checks, curl, finish, logged_times, music_site, start_server

# Each value made from a row's path as the statement runs is about 7 KB: 140 MB for the 20,000 rows.
LARGE = "replace(replace(hex(FULLPATH), '3', hex(FULLPATH)), '2', hex(FULLPATH))"
FILTERS = [
    ("Sorted", "select * from files order by " + LARGE),
    ("Grouped", "select max(ID) as ID, max(FULLPATH) as FULLPATH from files group by " + LARGE),
    # Endless in constant memory: only its time stops it.
    ("Slow", "with recursive c(x) as (select 1 union all select x + 1 from c) "
             "select files.* from files where id = (select count(*) from c where x < -1)"),
]
BIG_ROWS = 200
BROWSERS = 8
# The server's peak above what it held before the browsers came, under AddressSanitizer. Copies of the wide
# rows whole took more than 1 GB; within the pages' budgets it is about 100 MB.
FIXED_PEAK_MIB = 300
# The temporary files the server holds open at once: none are needed.
TEMP_MIB = 4


def fill(library):
    """20,000 rows of ordinary paths and titles; 100 rows of one artist whose titles hold 200-600 KB; 100 rows
    each of an artist whose name holds as much. Written with the stock SQLite."""
    db = sqlite3.connect(library)
    db.executescript("""
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
        INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING)
        SELECT '/gen/' || i || '/' || hex(i * 7919) || '.mp3', i || '.mp3', 'file ' || i, 'MP3', 'Many', 'Gen',
               'Title ' || i, 1 FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %(half)d)
        INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING)
        SELECT '/big/' || i || '.mp3', i || '.mp3', 'big ' || i, 'MP3', 'Big', 'Wide',
               printf('%%03d', i) || printf('%%.*c', 200000 + (i * 40009) %% 400000, 't'), 4 FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %(half)d)
        INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING)
        SELECT '/named/' || i || '.mp3', i || '.mp3', 'named ' || i, 'MP3',
               printf('%%03d', i) || printf('%%.*c', 200000 + (i * 40009) %% 400000, 'a'), 'Album', 'Song ' || i, 5
        FROM n;
    """ % {"half": BIG_ROWS // 2})
    ids = {}
    for name, sql in FILTERS:
        ids[name] = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", (name, sql)).lastrowid
    db.commit()
    db.close()
    return ids


class TempWatch:
    """The largest total size of the files the process holds open in a folder (SQLite removes a temporary file's
    name as it opens it), sampled every 20 ms."""

    def __init__(self, pid, folder):
        self.pid, self.folder, self.peak = pid, os.path.realpath(folder) + "/", 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch)
        self.thread.start()

    def watch(self):
        fds = "/proc/%d/fd" % self.pid
        while not self.done.is_set():
            total = 0
            try:
                names = os.listdir(fds)
            except OSError:
                names = []
            for fd in names:
                try:
                    if os.readlink(os.path.join(fds, fd)).startswith(self.folder):
                        total += os.stat(os.path.join(fds, fd)).st_size
                except OSError:
                    pass
            self.peak = max(self.peak, total)
            time.sleep(0.02)

    def end(self):
        self.done.set()
        self.thread.join()
        return self.peak / 1048576.0


def at_once(urls):
    """The answers of GETs of `urls`, each by a browser of its own, all at once."""
    answers = [None] * len(urls)

    def ask(i):
        try:
            answers[i] = curl(urls[i])
        except subprocess.CalledProcessError as e:  # no answer within curl's minute
            answers[i] = (0, "", str(e).encode())

    browsers = [threading.Thread(target=ask, args=(i,)) for i in range(len(urls))]
    for b in browsers:
        b.start()
    for b in browsers:
        b.join()
    return answers


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024.0


def counts(body):
    """Filter name -> count shown on the filter page."""
    found = re.findall(r'<a href="/\?view=filters&amp;id=\d+">([^<]*)</a> <span class="cnt">([^<]*)</span>',
                       body.decode("utf-8", "replace"))
    return dict(found)


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-statements-", ["one"], 400)
    temp = os.path.join(work, "sqlite-temp")
    os.makedirs(temp)
    env["SQLITE_TMPDIR"] = temp
    ids = fill(library)

    failures = Checks()
    check = failures.check
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port

        # Large sorts and groups, on pages and in the background count, in memory within their bounds.
        watch = TempWatch(server.pid, temp)
        answers = at_once([base + "/?view=filters"] +
                          [base + "/?view=filters&id=%d" % ids[name] for name in ("Sorted", "Grouped") * 3])
        listed = counts(answers[0][2])
        deadline = time.monotonic() + 60
        while any(listed.get(n) == "counting" for n in ("Sorted", "Grouped")) and time.monotonic() < deadline:
            time.sleep(1)
            listed = counts(curl(base + "/?view=filters")[2])
        temp_mib = watch.end()
        check("temporary files", temp_mib < TEMP_MIB, "%.1f MiB at once" % temp_mib)
        for status, _, body in answers[1:]:
            check("large sort ends with its bound",
                  (status == 500 and b"could not be shown" in body) or
                  (status == 200 and b"This filter took too long." in body), "%d %r" % (status, body[-300:]))
        stopped = sum(1 for status, _, _ in answers[1:] if status == 500)
        logged = logged_times(work, "The page was stopped: it would take more than", stopped)
        check("the server's log says what stopped the pages", logged >= stopped, "%d of %d" % (logged, stopped))
        for name in ("Sorted", "Grouped"):
            check("count of " + name, listed.get(name) == "took too long", str(listed))

        # The fixed pages of wide rows, eight browsers at once, twice over.
        pages = ["/?artist=Big&album=*", "/?view=ratings&id=4", "/", "/?view=ratings&id=5"]
        before = peak_mib(server.pid)
        with open("/proc/%d/clear_refs" % server.pid, "w") as f:
            f.write("5")  # the peak starts again from what is held now
        for _ in range(2):
            answers = at_once([base + pages[i % len(pages)] for i in range(BROWSERS)])
            for i, (status, _, body) in enumerate(answers):
                page = pages[i % len(pages)]
                # A page of files shows 25, a page of artists 100.
                rows = body.count(b'<a href="/?artist=') if page == "/" else body.count(b'class="dur"')
                check(page + " lists its rows", status == 200 and rows == (100 if page == "/" else 25),
                      "%d, %d rows: %r" % (status, rows, body[-300:]))
        grown = peak_mib(server.pid) - before
        check("server memory", grown < FIXED_PEAK_MIB, "peak %.0f MiB above %.0f MiB" % (grown, before))
        print("temporary files at most %.1f MiB; fixed pages of wide rows: peak %.0f MiB above %.0f MiB"
              % (temp_mib, grown, before))

        # A filter that ran out of its time: shown so on the list, and its page says so.
        listed = counts(curl(base + "/?view=filters")[2])
        deadline = time.monotonic() + 60
        while listed.get("Slow") == "counting" and time.monotonic() < deadline:
            time.sleep(1)
            listed = counts(curl(base + "/?view=filters")[2])
        check("count of a filter that ran out", listed.get("Slow") == "took too long", str(listed))
        status, _, body = curl(base + "/?view=filters&id=%d" % ids["Slow"])
        check("page of a filter that ran out", status == 200 and b"This filter took too long." in body and
              b"<h1>Slow</h1>" in body, "%d %r" % (status, body[-400:]))
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish(failures, work, "statements test")


if __name__ == "__main__":
    main(sys.argv[1])
