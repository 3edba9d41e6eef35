"""An artist's All tracks against that artist's album, over 150,000 rows of one artist in one album: the first
page, Next and Previous from a page far down the list, and a crafted before= key, each through one tnserver in
the same run. The album list has had an index in its order all along, so it is the control: every page of All
tracks should cost what the album's does (goal: any page and direction within 0.1 s).

usage: /usr/bin/python3 bench/pages/run_lists.py BUILD_DIR [WORK_DIR] [ROUNDS]

BUILD_DIR is a build without sanitizers holding tnserver, tnpagesite, the staged pages and the library template.
Prints the median time of each page over ROUNDS rounds (default 5)."""
import os
import re
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "pages", "tests"))
from site_support import free_port, wait_for_listener  # noqa: E402

build = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/lists-bench")
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
ROWS = 150_000
WORDS = ["Morning", "Harbour", "Lantern", "Copper", "Rain", "Window", "Compass", "Tide", "Fog", "Keeper"]
LISTS = [("album (control)", "/?artist=Quiet%20Rooms&album=Long%20Player"),
         ("all tracks", "/?artist=Quiet%20Rooms&album=*")]


def seconds(url):
    started = time.perf_counter()
    with urllib.request.urlopen(url, timeout=120) as r:
        body = r.read().decode("utf-8", "replace")
    return time.perf_counter() - started, body


def link(page, rel):
    found = re.search(r'rel="%s" href="([^"]+)"' % rel, page)
    return found.group(1).replace("&amp;", "&") if found else None


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, TUNARO_HOME=work)
    port = free_port(socket.SOCK_STREAM)
    subprocess.run([os.path.join(build, "bin", "tnpagesite"), "--port", str(port)], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    library = os.path.join(work, "data", "data.tnd")
    db = sqlite3.connect(library)
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK) "
                   "VALUES (?, ?, ?, 'mp3', 'Quiet Rooms', 'Long Player', ?, ?)",
                   (("/music/%06d.mp3" % n, "%06d.mp3" % n, "%06d" % n,
                     " ".join(WORDS[(n * k + k) % len(WORDS)] for k in (3, 7)) + " %d" % (n % 97), str(n % 30 + 1))
                    for n in range(ROWS)))
    db.commit()
    db.close()
    server = subprocess.Popen([os.path.join(build, "bin", "tnserver")], env=env, cwd=work)
    try:
        if not wait_for_listener(port, 30):
            sys.exit("tnserver did not listen")
        base = "http://127.0.0.1:%d" % port
        print("%-16s %10s %10s %10s %10s   (median of %d, seconds)" % ("list", "first", "next", "previous",
                                                                        "crafted", rounds))
        for name, address in LISTS:
            # A page far down the list, reached once by its place; its links are what a reader follows.
            _, far = seconds(base + address + "&p=120000")
            pages = {"first": address, "next": link(far, "next"), "previous": link(far, "prev"),
                     "crafted": address + "&before=i29;t11:Window%20Tide;t7:zzzzzzz;i1;"}
            times = {what: [] for what in pages}
            for _ in range(rounds):
                for what, where in pages.items():
                    times[what].append(seconds(base + where)[0])
            print("%-16s %10.4f %10.4f %10.4f %10.4f" % (name, *(statistics.median(times[w]) for w in pages)))
    finally:
        server.terminate()
        server.wait(timeout=60)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
