#!/usr/bin/python3
"""A server opened during a first refresh, through real processes and curl. tnpagesite's first refresh of 20,000
files is stopped (SIGSTOP) once its rows go in without the FILES indexes, and the library's write lock is held
(by the refresh in the middle of a batch, or else by this test, as its next batch would). A server started then
answers its first page about as soon as one started before the refresh did (the control; an open that tried to
build the indexes would wait out its busy time-out), and leaves the indexes to the refresh: they are still
missing. The refresh is then killed there, and the next server's open builds every index the library had
(sqlite3).

Usage: first_refresh_test.py BIN_DIR"""
import os
import signal
import sqlite3
import subprocess
import sys
import time

from site_support import Checks, curl, finish, music_site, start_server, tone

FILES = 20000
INDEXES = "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"


def first_page(bin_dir, env, work, port):
    """A new server, and how long it took from its start to its first page answered, with the page's status."""
    started = time.monotonic()
    server, port = start_server(bin_dir, env, work, port)
    status, _, _ = curl("http://127.0.0.1:%d/" % port)
    return server, port, time.monotonic() - started, status


def stop(server):
    server.terminate()
    server.wait(timeout=60)


def library_state(library):
    db = sqlite3.connect("file:%s?mode=ro" % library, uri=True)
    try:
        rows = db.execute("SELECT count(*) FROM FILES").fetchone()[0]
        return rows, db.execute(INDEXES).fetchall()
    finally:
        db.close()


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-first-refresh-", (), 10)
    failures = Checks()
    check = failures.check
    # The control: a server opened on the library while no refresh runs. It also makes what every open adds once.
    server, port, control, status = first_page(bin_dir, env, work, port)
    stop(server)
    check("control page", status == 200, str(status))
    _, indexes = library_state(library)

    music = os.path.join(work, "music")
    tone(os.path.join(work, "one.wav"), 800)
    for i in range(FILES):
        os.link(os.path.join(work, "one.wav"), os.path.join(music, "t%05d.wav" % i))
    refresh = subprocess.Popen([os.path.join(bin_dir, "tnpagesite")], env=env, stdout=subprocess.DEVNULL)
    lock = None
    server = None
    try:
        # Stopped once its rows go in, without their indexes.
        rows = 0
        deadline = time.monotonic() + 300
        while refresh.poll() is None and time.monotonic() < deadline:
            try:
                rows, now = library_state(library)
            except sqlite3.Error:
                rows, now = 0, indexes
            if 0 < rows < FILES and now != indexes:
                refresh.send_signal(signal.SIGSTOP)
                break
            time.sleep(0.01)
        rows, during = library_state(library)
        if not check("the refresh stopped with its rows going in and its indexes dropped",
                     refresh.poll() is None and 0 < rows < FILES and during != indexes,
                     "%s rows, ended: %s" % (rows, refresh.poll())):
            return
        lock = sqlite3.connect(library, timeout=0, isolation_level=None)
        try:
            lock.execute("BEGIN IMMEDIATE")
        except sqlite3.OperationalError:
            lock.close()
            lock = None  # the refresh holds it, in the middle of a batch
        server, port, paused, status = first_page(bin_dir, env, work, port)
        check("a page during the refresh answers", status == 200, str(status))
        check("a page during the refresh answers about as soon as one without it",
              paused < control + 2.5, "%.2f s, control %.2f s" % (paused, control))
        if lock:
            lock.execute("ROLLBACK")
        stop(server)
        server = None
        _, after = library_state(library)
        check("the open left the indexes to the refresh", after == during,
              "%s, during the refresh %s" % ([i[0] for i in after], [i[0] for i in during]))

        # Killed where it stood: the next open builds them.
        refresh.kill()
        refresh.wait(timeout=60)
        server, port, _, status = first_page(bin_dir, env, work, port)
        check("a page after the kill answers", status == 200, str(status))
        stop(server)
        server = None
        _, after = library_state(library)
        check("the next open built every index", after == indexes,
              "%s, not %s" % ([i[0] for i in after], [i[0] for i in indexes]))
        db = sqlite3.connect(library)
        check("the library is sound", db.execute("PRAGMA integrity_check").fetchone()[0] == "ok")
        db.close()
    finally:
        if lock:
            lock.close()
        if server:
            stop(server)
        if refresh.poll() is None:
            refresh.kill()
            refresh.wait(timeout=60)
        finish(failures, work, "first refresh")


if __name__ == "__main__":
    main(sys.argv[1])
