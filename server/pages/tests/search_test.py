#!/usr/bin/python3
"""The search page through curl and a real server:

- threads: the server runs as a user of its own; after its first light page, its task limit is set to the
  tasks it has, so no thread can be made any more: searches are answered, and a light page after them; after a
  restart from the server utility a saved filter is still counted;
- early: the same user's task limit is so low from the start that the server gets few threads, the search
  index's reader perhaps none: searches are still answered, and a light page after them;
- wide: titles of 64 KB to over 1 MB, which four browsers search page after page while another program
  commits: every page is answered whole with the texts as far as the lists show them, the server's memory stays
  far below those titles, and a filter that meets a row larger than a value may be is listed as having taken
  too long, never as empty, and its page says so.

Usage: search_test.py BIN_DIR [CASE...]"""
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

from site_support import Checks, answer, finish_case, music_site, report, start_server

WIDE_ROWS = 120
# Each title at least this long, the longest past the 1 MiB a value of a filter may hold.
SHORTEST, LONGEST = 64 * 1024, 1100 * 1024
# A search page's rows, and the characters of a text any page shows.
PAGE_SIZE, SHOWN = 25, 1024
BROWSERS = 4
BROWSE_SECONDS = 8
# The whole server under AddressSanitizer at its peak: about 130 MB; 300 MB when the index held the titles
# whole (twice while a new reading was made) and each search page copied its rows whole.
PEAK_MIB = 200


def as_own_user(work, env, offset):
    """A user id of the test's own (no other process runs as it), owning the test's folder; the prefix that runs
    a program as that user."""
    uid = 56000 + (os.getpid() * 3 + offset) % 1000
    subprocess.run(["chown", "-R", "%d:%d" % (uid, uid), work], check=True)
    os.chmod(work, 0o700)
    # LeakSanitizer cannot look at a process of another user's.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return ("setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups")


def restart(env, prefix):
    """Asks the server over its control link to stop and start again, as the server utility does (as the server's
    own user: it heeds no other); its reply."""
    code = ("import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
            "s.bind('')\n"
            "s.settimeout(20)\n"
            "s.sendto(b'[>restart]', sys.argv[1])\n"
            "sys.stdout.write(s.recv(512).decode())\n")
    done = subprocess.run([*prefix, "/usr/bin/python3", "-c", code,
                           os.path.join(env["TUNARO_HOME"], "config", "tnserver.control")],
                          capture_output=True, timeout=60)
    return done.stdout


def searches_under_limit(bin_dir, failures, what, limit=None):
    """Three searches and a light page, the server running as a user of its own under a task limit: `limit` from
    the start, or (None) as many tasks as it has after its first light page."""
    check = failures.check
    work, env, port, library = music_site(bin_dir, "tn-search-limit-", ["alpha", "beta", "gamma"], 400)
    db = sqlite3.connect(library)
    db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)",
               ("Alphas", "select * from files where fullpath like '%/alpha.wav'"))
    db.commit()
    db.close()
    prefix = as_own_user(work, env, limit or 0)
    server, port = start_server(bin_dir, env, work, port,
                                prefix=prefix + (("prlimit", "--nproc=%d" % limit) if limit else ()))
    try:
        base = "http://127.0.0.1:%d" % port
        if not limit:
            status, _ = answer(base + "/?view=ratings")
            check("%s: first light page" % what, status == 200, str(status))
            tasks = len(os.listdir("/proc/%d/task" % server.pid))
            # As the server's own user: another's process is not root's to limit here.
            subprocess.run([*prefix, "prlimit", "--pid", str(server.pid), "--nproc=%d:%d" % (tasks, tasks)],
                           check=True)
        for word in ("alpha", "beta", "gamma"):
            status, body = answer(base + "/search.tns?q=" + word)
            check("%s: search for %s" % (what, word), status == 200 and body.count(b"<li>") == 1,
                  "%d %r" % (status, body[-300:]))
        status, _ = answer(base + "/?view=ratings")
        check("%s: a light page after the searches" % what, status == 200, str(status))
        if not limit:
            # A restart from the server utility makes no thread either: the saved filter is still counted.
            check("%s: restart" % what, restart(env, prefix) == b"[>restart]:OK")
            deadline = time.monotonic() + 20
            while True:
                status, body = answer(base + "/?view=filters")
                shown = re.search(rb'>Alphas</a> <span class="cnt">([^<]*)</span>', body)
                if status != 200 or (shown and shown.group(1) != b"counting") or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            check("%s: a filter counted after a restart" % what, shown and shown.group(1) == b"1",
                  "%d %r" % (status, body[-300:]))
        check("%s: server still runs" % what, server.poll() is None, "ended with %s" % server.poll())
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish_case(failures, work)


def case_threads(bin_dir, failures):
    searches_under_limit(bin_dir, failures, "threads")


def case_early(bin_dir, failures):
    """Task limits from the start, each lower than the threads the server would make."""
    for limit in (2, 3, 4):
        searches_under_limit(bin_dir, failures, "early (limit %d)" % limit, limit)


def case_wide(bin_dir, failures):
    check = failures.check
    work, env, port, library = music_site(bin_dir, "tn-search-wide-", ["track %03d" % n for n in range(WIDE_ROWS)],
                                          400)
    db = sqlite3.connect(library)
    ids = [i for (i,) in db.execute("SELECT ID FROM FILES ORDER BY ID")]
    check("wide: library rows", len(ids) == WIDE_ROWS, str(len(ids)))
    for n, row in enumerate(ids):
        size = SHORTEST + (LONGEST - SHORTEST) * n // (WIDE_ROWS - 1)
        db.execute("UPDATE FILES SET MD_TITLE = ?, MD_ARTIST = ? WHERE ID = ?",
                   ("Wide %d " % row + "w" * size, "Artist " + "a" * (size // 4), row))
    # The newest first: the first row it meets is larger than a value may be.
    wide_id = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Everything', "
                         "'select * from files order by id desc')").lastrowid
    db.commit()
    db.close()
    server, port = start_server(bin_dir, env, work, port)
    base = "http://127.0.0.1:%d" % port
    problems = []
    counts = set()
    ending = threading.Event()

    def browse(b):
        start = 1 + b * 10
        while not ending.is_set():
            status, body = answer(base + "/search.tns?q=wide&p=%d" % start)
            titles = re.findall(rb'<li><a href="/item.tns\?id=\d+">(Wide \d+ w*)</a>', body)
            if status != 200 or len(titles) != min(PAGE_SIZE, WIDE_ROWS + 1 - start) or \
                    any(len(t) != SHOWN for t in titles):
                problems.append("search from %d: %d, titles %r: %r" % (start, status, [len(t) for t in titles],
                                                                        body[-200:]))
            start = start % (WIDE_ROWS - 10) + 10
            status, body = answer(base + "/?view=filters")
            shown = re.search(rb"Everything</a> <span class=\"cnt\">([^<]*)<", body)
            counts.add(shown.group(1) if shown else body[-200:])

    def commit():
        # Play counts change, so the index is read anew again and again.
        db = sqlite3.connect(library, timeout=30)
        n = 0
        while not ending.is_set():
            db.execute("UPDATE FILES SET PLAYCOUNT = PLAYCOUNT + 1 WHERE ID = ?", (ids[n % len(ids)],))
            db.commit()
            n += 1
            time.sleep(0.2)
        db.close()

    try:
        workers = [threading.Thread(target=browse, args=(b,)) for b in range(BROWSERS)]
        workers.append(threading.Thread(target=commit))
        for w in workers:
            w.start()
        time.sleep(BROWSE_SECONDS)
        ending.set()
        for w in workers:
            w.join()
        with open("/proc/%d/status" % server.pid) as f:
            peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024
        print("wide: peak %.0f MiB; filter shown as %r" % (peak, sorted(counts)))
        check("wide: every search page whole", not problems, "%d pages: %s" % (len(problems), problems[:3]))
        check("wide: server memory", peak < PEAK_MIB, "peak %.0f MiB" % peak)
        check("wide: the filter took too long, never empty", counts <= {b"counting", b"took too long"} and
              b"took too long" in counts, repr(sorted(counts)))
        status, body = answer(base + "/?view=filters&id=%d" % wide_id)
        check("wide: the filter's page says it took too long", status == 200 and b"took too long" in body,
              "%d %r" % (status, body[-300:]))
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish_case(failures, work)


CASES = {"threads": case_threads, "early": case_early, "wide": case_wide}


def main(bin_dir, names):
    failures = Checks()
    for name in names or CASES:
        CASES[name](bin_dir, failures)
    report(failures, "search test")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
