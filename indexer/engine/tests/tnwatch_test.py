#!/usr/bin/python3
"""tnwatch and tnrindex as a user runs them: a folder added while the engine runs is indexed at once (tnwatch asks
the engine for a check; the engine's own schedule would wait up to 300 seconds after its last check), with no
engine running tnwatch says in one line how to have it indexed now, which does it, and while the engine is in
the middle of a check, which takes no other, what tnwatch says holds; "tnwatch /h" shows its manual. The library
is read with Python's sqlite3.

Usage: tnwatch_test.py BUILD_DIR"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ENGINE_KEY = "Software\\Ovadel\\Tunaro\\IndexingEngine"

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "server", "pages", "tests"))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "install"))
from install_test import store_setting, wait_until  # noqa: E402
from site_support import Checks, finish, output_within, tone  # noqa: E402


def main(build):
    work = os.path.realpath(tempfile.mkdtemp(prefix="tn-watch-"))
    home = os.path.join(work, "home")
    bin_dir = os.path.join(build, "bin")
    env = dict(os.environ, TUNARO_HOME=home, TUNARO_SERVICE_BACKEND="own")
    failures = Checks()
    check = failures.check

    def folder(name):
        path = os.path.join(work, name)
        os.makedirs(path)
        tone(os.path.join(path, name + ".wav"), 8000)
        return path

    def tnwatch(path):
        ran = subprocess.run([os.path.join(bin_dir, "tnwatch"), path], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=60)
        check("tnwatch %s" % os.path.basename(path), ran.returncode == 0, ran.stderr)
        return [line for line in ran.stdout.splitlines() if not line.startswith(("watching ", "created "))]

    def indexed(path, seconds=60):
        """Whether the library holds the folder's file within the time (a check takes a second or two)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                db = sqlite3.connect("file:%s?mode=ro" % os.path.join(home, "data", "data.tnd"), uri=True)
                rows = db.execute("SELECT COUNT(*) FROM FILES WHERE FULLPATH LIKE ?", (path + "/%",)).fetchone()
                db.close()
                if rows[0]:
                    return True
            except sqlite3.Error:
                pass
            time.sleep(0.2)
        return False

    def engine(*switches):
        started = subprocess.Popen([os.path.join(bin_dir, "tnrindex")] + list(switches), env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = started.stdout.readline()
        check("engine listens", line.startswith("tnrindex: listening on 127.0.0.1:"), line)
        return started

    def last_scan():
        """The time the engine stores as a check ends (its LastScan setting); "" while unset."""
        try:
            db = sqlite3.connect("file:%s?mode=ro" % os.path.join(home, "config", "registry-local-machine.db"),
                                 uri=True)
            try:
                key = 0
                for level in ENGINE_KEY.split("\\"):
                    row = db.execute("SELECT id FROM keys WHERE parent=? AND fold=?", (key, level.lower())).fetchone()
                    if not row:
                        return ""
                    key = row[0]
                row = db.execute("SELECT data FROM vals WHERE key=? AND fold='lastscan'", (key,)).fetchone()
                return row[0] if row else ""
            finally:
                db.close()
        except sqlite3.Error:
            return ""

    def stop(started):
        subprocess.run([os.path.join(bin_dir, "tnrindex"), "/stop"], env=env, timeout=120)
        output_within(started, 60)

    # "/h" alone asks for the manual, as for the suite's other programs: no folder of that name is watched.
    for ask in ("/h", "/?"):
        ran = subprocess.run([os.path.join(bin_dir, "tnwatch"), ask], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=60)
        check("tnwatch %s shows the manual" % ask, ran.returncode == 0 and "SYNOPSIS" in ran.stdout and
              not os.path.exists(home), ran.stdout + ran.stderr)

    os.makedirs(os.path.join(home, "config"))
    store_setting(os.path.join(home, "config"), "local-machine", ENGINE_KEY, "ServicePort", "0")
    first = folder("first")
    tnwatch(first)
    running = engine()
    try:
        check("the engine's first check indexes the first folder", indexed(first))
        # Its last check is recent now: the next one on its own is minutes away.
        second = folder("second")
        said = tnwatch(second)
        check("tnwatch says it asked the engine", len(said) == 1 and "asked the running indexing engine" in said[0],
              str(said))
        check("a folder added while the engine runs is indexed at once", indexed(second))
    finally:
        stop(running)

    # No engine: one line that says how to have it indexed now, and doing what it says does it.
    third = folder("third")
    said = tnwatch(third)
    if check("one line of advice without an engine", len(said) == 1 and "tnrindex /refresh" in said[0], str(said)):
        running = engine("/refresh")
        try:
            check("tnrindex /refresh indexes the new folder", indexed(third))
        finally:
            stop(running)

    # An engine in the middle of a long check takes no other: tnwatch says what is true either way (the check
    # has not read the folders yet and takes the new one in, or it may miss it and tnrindex /refresh does it).
    big = os.path.join(work, "big")
    os.makedirs(big)
    tone(os.path.join(work, "one.wav"), 800)
    for i in range(20000):
        os.link(os.path.join(work, "one.wav"), os.path.join(big, "t%05d.wav" % i))
    tnwatch(big)
    # The end of the check is told by the time it stores as it ends, not by the first rows it indexes.
    store_setting(os.path.join(home, "config"), "local-machine", ENGINE_KEY, "LastScan", "")
    running = engine("/refresh")
    try:
        late = folder("late")
        # In the middle of its check once its first rows are in, unless it has ended already; either way what
        # tnwatch says must hold.
        check("the long check indexes", indexed(big, 300))
        said = tnwatch(late)
        check("one line while the engine checks", len(said) == 1, str(said))
        if said and "in the middle of a check" in said[0]:
            check("the long check ends", wait_until(last_scan, 300))
            if not indexed(late, 1):
                subprocess.run([os.path.join(bin_dir, "tnrindex"), "/refresh"], env=env, timeout=120)
            check("tnrindex /refresh after the check indexes the late folder", indexed(late))
        else:
            check("asked the engine", bool(said) and "asked the running indexing engine" in said[0], str(said))
            check("the engine's check takes the late folder in", indexed(late))
    finally:
        stop(running)

    finish(failures, work, "tnwatch test")


if __name__ == "__main__":
    main(sys.argv[1])
