#!/usr/bin/python3
"""Saved filters asked for with curl and plain sockets from a real server: a filter that would make one huge
value (randomblob, zeroblob, printf, a doubling recursion) or a huge aggregate, or whose text holds a NUL, lists
nothing, on the filter page and on its own page (the recursion and the aggregate ran out of their bounds; the
others, and a filter of a table that is not there, cannot be run, and both pages say so). Rows that name no file
count as none on both. The filter page never counts itself: it shows the counts known
and "counting" for the others while the server counts them in the background, a filter that used its whole
budget is not counted again while the library stays as it is, and a change is counted again. A client that
leaves while its filter runs stops that filter's statement, and `tnserver /stop` ends a server busy with filter
pages within its own wait, its lock released. A filter that ran out of its budget shows so ("took too long"),
on the filter page and on its own page.

Usage: filters_test.py BIN_DIR"""
import fcntl
import glob
import os
import re
import socket
import sqlite3
import subprocess
import sys
import time

from site_support import Checks, curl, music_site, report, start_server, stop

# Endless statements that yield no row, in constant memory: each runs until its time budget stops it.
ENDLESS = ("with recursive c(x) as (select 1 union all select x + 1 from c) "
           "select files.* from files where id = (select count(*) from c where x < %d)")
SLOW = ["Slow %d" % n for n in (1, 2, 3)]
# What the filter page shows for a filter that ran out of its budget before its end, and for one that cannot run.
RAN_OUT = "took too long"
CANNOT = "cannot be run"

FILTERS = [
    # name, statement, count shown
    ("Everything", "select * from files", 3),
    ("Blob", "select * from files where length(randomblob(50000000)) > 0", CANNOT),
    ("Zeroblob", "select * from files where length(hex(zeroblob(50000000))) > 0", CANNOT),
    ("Printf", "select * from files where length(printf('%.*c', 50000000, 'x')) > 0", CANNOT),
    # A value past the bound a value may have stops it as its memory bound would.
    ("Doubling", "with recursive r(x, n) as (select 'ab', 0 union all select x || x, n + 1 from r where n < 25) "
                 "select files.* from files, r where n = 25 and length(x) > 0", RAN_OUT),
    ("Growing", "with recursive d(x, n) as (select 'a', 0 union all select x || x, n + 1 from d where n < 19), "
                "c(i) as (select 1 union all select i + 1 from c where i < 600) "
                "select * from files where length((select json_group_array(x) from d, c where n = 19 and i > 0)) > 0",
     RAN_OUT),
    ("Named", "with r(n) as (select 2) select * from files where id in r", 1),
    ("Nul", "select * from files\0 where id = -1", CANNOT),
    # Rows that name no file: listed and counted as none, on the list and on the filter's own page alike.
    ("No files", "with logins(login) as (select 'admin') select * from logins", 0),
    ("Missing table", "select * from no_such_table", CANNOT),
] + [(name, ENDLESS % -n, RAN_OUT) for n, name in enumerate(SLOW, 1)]


def counts(body):
    """Filter name -> (id, count shown: a number, "counting" or RAN_OUT) as the filter page lists them."""
    found = re.findall(r'<a href="/\?view=filters&amp;id=(\d+)">([^<]*)</a> <span class="cnt">(\d+|counting|%s|%s)</span>'
                       % (RAN_OUT, CANNOT),
                       body.decode("utf-8", "replace"))
    return {name: (int(fid), int(cnt) if cnt.isdigit() else cnt) for fid, name, cnt in found}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def until_counted(base, seconds):
    """The filter page's counts once none shows "counting" (looked at every second), else the last ones."""
    deadline = time.monotonic() + seconds
    while True:
        listed = counts(curl(base + "/?view=filters")[2])
        if "counting" not in [c for _, c in listed.values()] or time.monotonic() > deadline:
            return listed
        time.sleep(1)


def leave_early(port, path, after):
    """Asks for a page and closes the connection (a FIN, as a browser that moves on) before it is answered."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
    time.sleep(after)
    s.close()


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-filters-", ("alpha", "beta", "gamma"), 4000)
    db = sqlite3.connect(library)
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
        # The first view counts nothing itself: what is quick is counted within its wait, the slow ones are
        # being counted.
        status, _, body = curl(base + "/?view=filters")
        first = counts(body)
        check("filter page", status == 200, str(status))
        check("slow filters shown as counting", all(first.get(n, (0, 0))[1] == "counting" for n in SLOW), str(first))

        # Every filter counted, in the background, within the rounds that pages start.
        listed = until_counted(base, 120)
        for name, _, expected in FILTERS:
            check("count of " + name, listed.get(name, (0, -1))[1] == expected, str(listed.get(name)))

        # A filter that used its whole budget is not counted again while the library stays as it is.
        cpu = cpu_seconds(server.pid)
        for _ in range(3):
            again = counts(curl(base + "/?view=filters")[2])
            check("later view shows the counts", again == listed, str(again))
        check("later views count nothing again", cpu_seconds(server.pid) - cpu < 2,
              "%.1f s of CPU" % (cpu_seconds(server.pid) - cpu))

        # Clients that leave while their slow filter runs stop its statement: the page ends with the reason.
        for _ in range(4):
            leave_early(port, "/?view=filters&id=%d" % listed["Slow 1"][0], 1.5)

        # Each filter's own page lists none of the files of a filter that was refused or stopped (one slow one
        # is enough: it runs out its budget, and its page says so), and its memory stays bounded.
        for name, _, expected in FILTERS:
            if name not in listed or name in SLOW[1:]:
                continue
            status, _, body = curl(base + "/?view=filters&id=%d" % listed[name][0])
            shown = [f for f in ("alpha", "beta", "gamma") if f.encode() in body]
            check("files of " + name, len(shown) == (0 if expected in (RAN_OUT, CANNOT) else expected),
                  "%d %s" % (status, shown))
            # The page says what the list counts.
            said = {RAN_OUT: b"This filter took too long.", CANNOT: b"This filter cannot be run.",
                    0: b"Nothing here."}.get(expected)
            if said and (expected != RAN_OUT or name in SLOW):
                check("page of " + name, status == 200 and said in body, "%d %r" % (status, body[-300:]))
        with open("/proc/%d/status" % server.pid) as f:
            peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024
        check("server memory", peak < 400, "peak %.0f MiB" % peak)

        # A change to the library counts again.
        db = sqlite3.connect(library)
        db.execute("DELETE FROM FILES WHERE FILENAME LIKE 'gamma%'")
        db.commit()
        db.close()
        deadline = time.monotonic() + 60
        while True:
            after = counts(curl(base + "/?view=filters")[2])
            if after.get("Everything", (0, -1))[1] == 2 or time.monotonic() > deadline:
                break
            time.sleep(1)
        check("count after a change", after.get("Everything", (0, -1))[1] == 2, str(after))

        # Stop under load: the slow filters are counted again after the change, pages list the filters and run
        # slow ones; /stop ends the server within its own wait and releases its lock.
        loaders = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", "60",
                                     base + ("/?view=filters" if i % 2 else "/?view=filters&id=%d" % listed["Slow 2"][0])])
                   for i in range(8)]
        time.sleep(1.5)
        stopping = subprocess.run([os.path.join(bin_dir, "tnserver"), "/stop"], env=env, cwd=work)
        check("/stop ends the server within its wait", stopping.returncode == 0, str(stopping.returncode))
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            pass
        check("server process ended", server.returncode is not None)
        with open(os.path.join(work, "data", "tnserver.lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                released = True
            except OSError:
                released = False
        check("lock released", released)
        for p in loaders:
            p.wait(timeout=60)

        logged = ""
        for name in glob.glob(os.path.join(work, "data", "Server", "Logs", "*.LOG")):
            with open(name, encoding="utf-8", errors="replace") as f:
                logged += f.read()
        # The one slow filter page asked for on purpose ran out its budget and said so in a page (no script
        # error); those whose clients left, and those running at the stop, were stopped.
        ran_out = logged.count("ran longer than 5000 ms")
        stopped = logged.count("its work is no longer wanted")
        check("statements of clients that left were stopped", ran_out == 0 and stopped >= 4,
              "%d ran out, %d stopped" % (ran_out, stopped))
    finally:
        stop(server, work)
    report(failures, "filters test")


if __name__ == "__main__":
    main(sys.argv[1])
