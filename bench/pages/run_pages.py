"""Script pages against static files: wrk on loopback against one tnserver serving the front page and a search
page of its own pages over a library of 100,000 rows, and the same server serving each page's output, saved
as a static file, in the same run.

usage: /usr/bin/python3 bench/pages/run_pages.py BUILD_DIR [WORK_DIR] [SECONDS] [ROUNDS]

BUILD_DIR is a build without sanitizers holding tnserver, tnpagesite, bench_http_settings, the staged pages
and the library template. Each case runs ROUNDS times, alternating page and static file, and reports the
medians. Prints requests per second and p99 latency of each, and page/static ratios (goals: front page at
least 0.1, search page at least 0.05, page p99 under 50 ms), with the machine's load. Then the static copy of
the search page from 4 clients while 0, 4, 16 and 64 others ask for the search page (goal: its p99 at most
twice its p99 alone: files are not answered behind pages). Then the front page's p99 while one client asks
for a page that runs its whole 20 s budget, against its p99 without it (goal: the same: one slow page does not
hold the others), and the server's resident memory while 20 clients send complete 8 MB login forms and
reset their connections 50 ms later (goal: under 300 MB, and back near the start after). Then the login
page's p99 while 60 addresses guess the password of a login with a real stored hash, against its p99 alone
(goal: under 100 ms; the server's resident memory under 150 MB). Then the filter list
over 38 saved filters, 16 of which run out their whole budget: its first answer (goal: within the page's
20 s), how long until every filter is counted, and then its req/s and p99 against its output as a static file
(goal: p99 under 1 s), with the server's peak resident memory meanwhile (goal: under 150 MB); the slow ones
sort first, and the time until every fast filter shows its count is reported too (goal: within 25 s of the
first view). Then hostile filter pages from 8 browsers at once, each filter's page against the login page
alone in the same run: one whose rows each hold five texts of about 670 KB (hex of FULLPATH grown by nested
replaces), and one of 30 group_concat aggregates over 20,000 rows: every page's time (goal: within the page's
20 s, ending with the budget's message), the login page's slowest answer meanwhile (goal: within 2 s) and the
server's peak resident memory (goal: under 150 MB). Then the fixed pages (artists, an artist's files, a
rating's files) from 8 curl clients at once over 330 rows of 300 KB-1 MB values and over 2,000 rows of 64 KB
titles: the server's peak resident memory (goal: under 150 MB); and saved filters that sort and group the rows by
values computed as they run: what the server holds in temporary files meanwhile (goal: nothing).
PAGES_BENCH_CASES="pages load slow flood login filters hostile wide" picks cases."""
import base64
import hashlib
import multiprocessing
import os
import random
import statistics
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "pages", "tests"))
from site_support import flood_login, rss_mib  # noqa: E402

build = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/pages-bench")
seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
ROWS = 100_000
ARTISTS = 1000
ALBUMS_PER_ARTIST = 10

WORDS = ("amber harbour velvet engine copper morning lantern paper quiet northern shore evening rusty compass "
         "saturday rain silver garden winter river golden window broken mirror hollow forest distant thunder "
         "electric avenue midnight train crystal valley lonely highway summer breeze ocean drive falling star "
         "wild horses secret heart sleeping giant purple meadow glass tower dancing shadow").split()


def free_port(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_library(env):
    """The library of the data folder, with ROWS rows written straight into its database."""
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    db_path = os.path.join(data, "data.tnd")
    if os.path.exists(db_path):
        os.remove(db_path)
    shutil.copy(os.path.join(build, "share", "tunaro", "data.blk"), db_path)
    os.chmod(db_path, 0o600)
    rng = random.Random(20)
    db = sqlite3.connect(db_path)
    rows = []
    for i in range(ROWS):
        artist_no = i % ARTISTS
        album_no = (i // ARTISTS) % ALBUMS_PER_ARTIST
        artist = "%s %s %d" % (WORDS[artist_no % len(WORDS)].title(), WORDS[(artist_no * 7 + 3) % len(WORDS)].title(),
                               artist_no)
        album = "%s %s" % (WORDS[(album_no * 5 + artist_no) % len(WORDS)].title(), WORDS[(album_no + 11) % len(WORDS)])
        title = " ".join(rng.choice(WORDS) for _ in range(3)).title()
        path = "/music/%s/%s/%05d %s.mp3" % (artist, album, i, title)
        rows.append((path, os.path.basename(path), title, 4_000_000 + i, "mp3", 128, 180.0 + i % 120, album,
                     artist, title, str(i // (ARTISTS * ALBUMS_PER_ARTIST) + 1), i % 6))
    # Pages without a login, as a library served to a home network is set up: the pages themselves are measured.
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, SIZE, TYPE, BITRATE, DURATION, MD_ALBUM, "
                   "MD_ARTIST, MD_TITLE, MD_TRACK, RATING) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    db.executemany("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", FAST_FILTERS + SLOW_FILTERS)
    db.commit()
    db.close()


# Saved filters of the filter list: conditions as the desktop's filter editor writes them, and 16 that run out their
# whole budget on 100,000 rows.
FAST_FILTERS = [("Rated %d" % r, "select * from files where rating >= %d" % r) for r in range(6)] + \
    [("Word %s" % w, "select * from files where md_title like '%%%s%%'" % w) for w in WORDS[:10]] + \
    [("Long %d" % m, "select * from files where duration > %d" % (180 + m * 20)) for m in range(6)]
SLOW_FILTERS = [("A slow %02d" % n, "with recursive c(x) as (select 1 union all select x + 1 from c) "
                 "select files.* from files where id = (select count(*) from c where x < %d)" % -n) for n in range(16)]


def wrk(port, path, connections=16):
    out = subprocess.run(["wrk", "-t2", "-c%d" % connections, "-d%ds" % seconds, "--latency", "--timeout", "30s",
                          "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    p99_ms = float(p99.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if errors:
        sys.exit("%s: %s answers were not 200" % (path, errors.group(1)))
    return rps, p99_ms


def static_under_load(port, page, static, load):
    """The static file's req/s and p99 (4 connections) while `load` connections ask for the page."""
    if load == 0:
        return wrk(port, static, connections=4)
    background = subprocess.Popen(["wrk", "-t1", "-c%d" % load, "-d%ds" % (seconds + 2), "--timeout", "30s",
                                   "http://127.0.0.1:%d%s" % (port, page)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        return wrk(port, static, connections=4)
    finally:
        background.wait(timeout=seconds + 60)


def slow_client(port, until):
    """Asks for the page that runs its whole budget, again and again: one page thread is always held."""
    while time.monotonic() < until:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                s.sendall(b"GET /slow20.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                while s.recv(65536):
                    pass
        except OSError:
            time.sleep(0.1)


def slow_page_case(port):
    """The front page's (req/s, p99) alone, then while one client keeps a 20 s page running."""
    alone = median_of([wrk(port, "/") for _ in range(rounds)])
    until = time.monotonic() + rounds * (seconds + 2) + 25
    holder = threading.Thread(target=slow_client, args=(port, until))
    holder.start()
    time.sleep(1)
    held = median_of([wrk(port, "/") for _ in range(rounds)])
    holder.join()
    return alone, held


def flood_case(port, pid, flood_seconds=15):
    """Resident MiB before, at the peak of and 10 s after the flood; forms sent; a front page's time meanwhile."""
    start = rss_mib(pid)
    done = multiprocessing.Event()
    tried = multiprocessing.Value("i", 0)
    sent = multiprocessing.Value("i", 0)
    clients = [multiprocessing.Process(target=flood_login, args=(port, done, tried, sent)) for _ in range(20)]
    for t in clients:
        t.start()
    until = time.monotonic() + flood_seconds
    peak = start
    page_time = None
    while time.monotonic() < until:
        peak = max(peak, rss_mib(pid))
        if page_time is None and time.monotonic() > until - flood_seconds / 2:
            t0 = time.monotonic()
            fetch(port, "/")
            page_time = time.monotonic() - t0
        time.sleep(0.05)
    done.set()
    for t in clients:
        t.join()
    time.sleep(10)
    return start, peak, rss_mib(pid), tried.value, sent.value, page_time


GUESSERS = 60


def guesser(port, source, until, counts, lock):
    """Wrong passwords for "admin" from one address, each as soon as the last is answered."""
    n = 0
    while time.monotonic() < until:
        n += 1
        body = urllib.parse.urlencode({"login": "admin", "password": "guess %d" % n}).encode()
        request = (b"POST /login.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                   b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body)) + body
        answer = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0)) as s:
                s.sendall(request)
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    answer += piece
        except OSError:
            pass
        status = answer[9:12].decode("latin-1")
        with lock:
            counts[status] = counts.get(status, 0) + 1


def login_case(port, pid):
    """The login page's (req/s, p99) alone and while GUESSERS addresses guess passwords; the peak resident MiB;
    the guesses' answers by status."""
    stored = hashlib.pbkdf2_hmac("sha256", b"the right one", b"bench-salt-16byt", 600000)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'",
               ("$pbkdf2-sha256$600000$%s$%s" % (base64.b64encode(b"bench-salt-16byt").decode(),
                                                  base64.b64encode(stored).decode()),))
    db.commit()
    db.close()
    alone = median_of([wrk(port, "/login.tns", connections=4) for _ in range(rounds)])
    until = time.monotonic() + rounds * (seconds + 1) + 2
    counts, lock = {}, threading.Lock()
    threads = [threading.Thread(target=guesser, args=(port, "127.0.4.%d" % (n + 1), until, counts, lock))
               for n in range(GUESSERS)]
    for t in threads:
        t.start()
    peak = rss_mib(pid)
    sampling = threading.Event()

    def sample():
        nonlocal peak
        while not sampling.is_set():
            peak = max(peak, rss_mib(pid))
            time.sleep(0.1)

    sampler = threading.Thread(target=sample)
    sampler.start()
    time.sleep(1)
    guessed = median_of([wrk(port, "/login.tns", connections=4) for _ in range(rounds)])
    for t in threads:
        t.join()
    sampling.set()
    sampler.join()
    return alone, guessed, peak, dict(counts)


class PeakRss(threading.Thread):
    """The process's largest resident size while it runs (looked at every 50 ms)."""

    def __init__(self, pid):
        super().__init__()
        self.pid, self.peak, self.done = pid, 0.0, threading.Event()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss_mib(self.pid))
            time.sleep(0.05)

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


def filters_case(port, pid, root):
    """The filter list: its first answer's time, the time until no filter shows "counting" (views a second apart),
    then (req/s, p99) of the counted list and of its output as a static file, and the peak resident MiB."""
    rss = PeakRss(pid)
    rss.start()
    try:
        t0 = time.monotonic()
        fetch(port, "/?view=filters")
        first = time.monotonic() - t0
        views = 1
        fast = None
        while True:
            body = fetch(port, "/?view=filters")
            views += 1
            shown = dict(re.findall(rb'>([^<>]*)</a> <span class="cnt">([^<]*)<', body))
            if fast is None and all(shown.get(name.encode()) not in (None, b"counting") for name, _ in FAST_FILTERS):
                fast = time.monotonic() - t0
            if b">counting<" not in body or time.monotonic() - t0 > 600:
                break
            time.sleep(1)
        counted = time.monotonic() - t0
        with open(os.path.join(root, "filters.htm"), "wb") as f:
            f.write(body)
        pages, statics = [], []
        for _ in range(rounds):
            pages.append(wrk(port, "/?view=filters"))
            statics.append(wrk(port, "/filters.htm"))
    finally:
        peak = rss.stop()
    return first, fast, counted, views, b">counting<" not in body, median_of(pages), median_of(statics), peak


def huge_rows_filter():
    """Five texts of a row, each the hex of 335,000 characters of FULLPATH with every "/" replaced by FULLPATH,
    over and over (each step but the last cut to 100,000 characters, so that none grows past the 1 MiB a value
    may hold)."""
    grown = "FULLPATH"
    for _ in range(6):
        grown = "substr(replace(%s, '/', FULLPATH), 1, 100000)" % grown
    text = "hex(substr(replace(%s, '/', FULLPATH), 1, 335000))" % grown
    return "select ID, %s from files" % ", ".join("%s as %s" % (text, name) for name in
                                                   ("FULLPATH", "MD_TITLE", "FILENAME", "TYPE", "MD_TRACK"))


HOSTILE_FILTERS = [
    ("~ Huge rows", huge_rows_filter()),
    ("~ Aggregates", "select %s from (select * from files limit 20000)" % ", ".join(
        ["group_concat(substr(FULLPATH, 1, 40)) as FULLPATH"] +
        ["group_concat(substr(FULLPATH, 1, 40)) as c%d" % n for n in range(29)])),
]


def hostile_case(port, pid):
    """For each hostile filter: its page from 8 browsers at once, with each answer's status, time and whether it
    carries the budget's message; the login page's median alone and slowest answer meanwhile; the peak
    resident MiB."""
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.executemany("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", HOSTILE_FILTERS)
    ids = dict(db.execute("SELECT DESCRIPT, ID FROM MFILTERS"))
    db.commit()
    db.close()

    def timed(path):
        t0 = time.monotonic()
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=120) as r:
                status, body = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, body = e.code, e.read()
        return status, body, time.monotonic() - t0

    alone = statistics.median(timed("/login.tns")[2] for _ in range(20))
    results = []
    for name, _ in HOSTILE_FILTERS:
        rss = PeakRss(pid)
        rss.start()
        answers = [None] * 8

        def browse(i):
            answers[i] = timed("/?view=filters&id=%d" % ids[name])

        browsers = [threading.Thread(target=browse, args=(i,)) for i in range(8)]
        for b in browsers:
            b.start()
        logins = []
        while any(b.is_alive() for b in browsers):
            logins.append(timed("/login.tns")[2])
            time.sleep(0.2)
        for b in browsers:
            b.join()
        peak = rss.stop()
        results.append((name, [(s, round(t, 1), b"The page was stopped" in body) for s, body, t in answers],
                        max(logins) if logins else 0.0, peak))
    return alone, results


def temp_bytes(pid, folder):
    """What the process holds open in its temporary folder now (SQLite removes a temporary file's name as it opens
    it)."""
    total = 0
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)).startswith(folder + "/"):
                total += os.stat(os.path.join(fds, fd)).st_size
        except OSError:
            pass
    return total


def wide_case(port, pid, seconds_each=20):
    """The fixed pages over wide rows put in by the library's owner: 330 rows holding values of 300 KB-1 MB (as
    artist names, and as titles of one artist), then 2,000 rows of one artist with 64 KB titles. For each, 8
    curl clients at once ask for the artist list, the artist's files and the ratings' files for `seconds_each`;
    the answers by status, and the server's peak resident MiB. Then saved filters that sort and group 100,000
    rows by values of about 7 KB computed as they run, from 8 browsers at once: the answers by status, and the
    most the server holds in temporary files."""
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.executescript("""
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 165)
        INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING)
        SELECT '/wide/' || i || '.mp3', i || '.mp3', 'wide ' || i, 'MP3', 'Wide', 'Wide',
               printf('%03d', i) || printf('%.*c', 300000 + (i * 40009) % 700000, 't'), 4 FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 165)
        INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING)
        SELECT '/named/' || i || '.mp3', i || '.mp3', 'named ' || i, 'MP3',
               printf('%03d', i) || printf('%.*c', 300000 + (i * 40009) % 700000, 'a'), 'Named', 'Song ' || i, 4
        FROM n;
    """)
    db.commit()
    stages = [("330 rows of 300 KB-1 MB values", ["/", "/?artist=Wide&album=*", "/?view=ratings&id=4"])]
    results = []

    def clients(paths, seconds=0):
        """8 curl clients at once, each asking for its path of `paths` again and again for `seconds` (once: 0);
        the answers by status."""
        statuses = {}
        lock = threading.Lock()
        until = time.monotonic() + seconds

        def client(i):
            while True:
                out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "120",
                                      "http://127.0.0.1:%d%s" % (port, paths[i % len(paths)])],
                                     stdout=subprocess.PIPE, text=True).stdout
                with lock:
                    statuses[out] = statuses.get(out, 0) + 1
                if time.monotonic() >= until:
                    return

        threads = [threading.Thread(target=client, args=(i,)) for i in range(8)]
        for c in threads:
            c.start()
        for c in threads:
            c.join()
        return statuses

    def load(paths):
        rss = PeakRss(pid)
        rss.start()
        statuses = clients(paths, seconds_each)
        return statuses, rss.stop()

    for name, paths in stages:
        results.append((name,) + load(paths))
    db.executescript("""
        DELETE FROM FILES WHERE FULLPATH LIKE '/wide/%' OR FULLPATH LIKE '/named/%';
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
        INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, RATING)
        SELECT '/long/' || i || '.mp3', i || '.mp3', 'long ' || i, 'MP3', 'Long', 'Long',
               printf('%04d', i) || printf('%.*c', 65531, 't'), 4 FROM n;
    """)
    db.commit()
    results.append(("2,000 rows of 64 KB titles",) +
                   load(["/?artist=Long", "/?artist=Long&album=*", "/?view=ratings&id=4"]))

    large = "replace(replace(hex(FULLPATH), '3', hex(FULLPATH)), '2', hex(FULLPATH))"
    filters = [("~ Sorted", "select * from files order by " + large),
               ("~ Grouped", "select max(ID) as ID, max(FULLPATH) as FULLPATH from files group by " + large)]
    db.executemany("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, ?)", filters)
    ids = dict(db.execute("SELECT DESCRIPT, ID FROM MFILTERS"))
    db.commit()
    db.close()
    folder = os.path.realpath(os.path.join(work, "sqlite-temp"))
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], temp_bytes(pid, folder))
            time.sleep(0.02)

    watcher = threading.Thread(target=watch)
    watcher.start()
    statuses = clients(["/?view=filters&id=%d" % ids[name] for name, _ in filters])
    done.set()
    watcher.join()
    return results, (statuses, peak[0] / 1048576.0)


def median_of(runs):
    """Median req/s and median p99 of (req/s, p99) pairs."""
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)


def fetch(port, path):
    url = "http://127.0.0.1:%d%s" % (port, path)
    with urllib.request.urlopen(url) as r:
        if r.geturl() != url:
            sys.exit("%s was sent on to %s" % (path, r.geturl()))
        return r.read()


def main():
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    # SQLite's temporary files where the wide case can see them.
    env["SQLITE_TMPDIR"] = os.path.join(work, "sqlite-temp")
    os.makedirs(env["SQLITE_TMPDIR"])
    port = free_port()
    main_path = os.path.join(work, "main")
    root = os.path.join(main_path, "Server", "Scripts")
    shutil.copytree(os.path.join(build, "share", "tunaro", "Server", "Scripts"), root)
    # A page that runs for 20 s (long string work, so the time runs out before the statement count does).
    with open(os.path.join(root, "slow20.tns"), "w") as f:
        f.write('<% t = Timer: Do While Timer - t < 20: s = String(20000, "a"): Loop %>done')
    subprocess.run([os.path.join(build, "bin", "bench_http_settings"), str(port), main_path], check=True, env=env)
    # The traffic log on, as a server runs; compression off (wrk asks for none).
    make_library(env)
    server = subprocess.Popen([os.path.join(build, "bin", "tnserver"), "/devmode"], env=env, cwd=work,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)
        picked = os.environ.get("PAGES_BENCH_CASES", "pages load slow flood login filters hostile wide").split()
        cases = [("front page", "/", "front.htm"), ("search page", "/search.tns?q=harbour%20lantern", "search.htm")]
        results = []
        for name, page, static in cases if "pages" in picked or "load" in picked else []:
            body = fetch(port, page)
            if b"<main>" not in body or b"Script Error" in body:
                sys.exit("%s did not run: %r" % (page, body[:400]))
            with open(os.path.join(root, static), "wb") as f:
                f.write(body)
            assert fetch(port, "/" + static) == body
            if "pages" not in picked:
                continue
            pages, statics = [], []
            for _ in range(rounds):
                pages.append(wrk(port, page))
                statics.append(wrk(port, "/" + static))
            results.append((name, len(body), median_of(pages), median_of(statics)))
        # A file must not wait behind pages: the static copy's p99 while more and more clients ask for the
        # search page (medians of the rounds).
        loaded = []
        for load in (0, 4, 16, 64) if "load" in picked else ():
            loaded.append((load, median_of([static_under_load(port, cases[1][1], "/" + cases[1][2], load)
                                            for _ in range(rounds)])))
        slow = slow_page_case(port) if "slow" in picked else None
        flood = flood_case(port, server.pid) if "flood" in picked else None
        login = login_case(port, server.pid) if "login" in picked else None
        filters = filters_case(port, server.pid, root) if "filters" in picked else None
        hostile = hostile_case(port, server.pid) if "hostile" in picked else None
        wide = wide_case(port, server.pid) if "wide" in picked else None
        print("library rows: %d; wrk -t2 -c16 -d%ds, medians of %d alternated rounds; load average %s"
              % (ROWS, seconds, rounds, " ".join("%.1f" % x for x in os.getloadavg())))
        for name, size, (prps, pp99), (srps, sp99) in results:
            print("%-12s %7d bytes  page %9.1f req/s p99 %7.2f ms | static %9.1f req/s p99 %6.2f ms | "
                  "ratio %.2f" % (name, size, prps, pp99, srps, sp99, prps / srps))
        for load, (srps, sp99) in loaded:
            print("static search copy, 4 clients, while %2d ask for the search page: %9.1f req/s p99 %8.2f ms"
                  % (load, srps, sp99))
        if slow:
            (arps, ap99), (hrps, hp99) = slow
            print("front page alone: %9.1f req/s p99 %7.2f ms | while a 20 s page runs: %9.1f req/s p99 %7.2f ms"
                  " | p99 ratio %.2f" % (arps, ap99, hrps, hp99, hp99 / ap99))
        if flood:
            start, peak, after, tried, sent, page_time = flood
            print("flood of 8 MB login forms from 20 resetting clients: %d tried, %d sent whole; resident %.0f MiB "
                  "before, %.0f MiB at peak, %.0f MiB 10 s after; a front page meanwhile in %.2f s"
                  % (tried, sent, start, peak, after, page_time if page_time is not None else -1))
        if login:
            (arps, ap99), (grps, gp99), peak, counts = login
            print("login page alone: %9.1f req/s p99 %7.2f ms | while %d addresses guess passwords: %9.1f req/s "
                  "p99 %7.2f ms (goal: under 100 ms) | resident at most %.0f MiB (goal: under 150) | guesses "
                  "answered: %s" % (arps, ap99, GUESSERS, grps, gp99, peak,
                                    ", ".join("%s: %d" % kv for kv in sorted(counts.items()))))
        if filters:
            first, fast, counted, views, done, (prps, pp99), (srps, sp99), peak = filters
            print("filter list, %d filters (%d slow, sorting first): first answer %.2f s; every fast one counted "
                  "after %s (goal: 25 s); %s after %.1f s (%d views); counted: "
                  "page %9.1f req/s p99 %7.2f ms | static %9.1f req/s p99 %6.2f ms | ratio %.2f; resident peak "
                  "%.0f MiB" % (len(FAST_FILTERS) + len(SLOW_FILTERS), len(SLOW_FILTERS), first,
                                "%.1f s" % fast if fast is not None else "never",
                                "all counted" if done else "NOT all counted", counted, views, prps, pp99, srps, sp99,
                                prps / srps, peak))
        if hostile:
            alone, results = hostile
            for name, answers, login, peak in results:
                print("%s from 8 browsers at once: answers (status, s, stopped with the budget's message) %s; "
                      "login page alone %.3f s, at worst %.2f s meanwhile (goal: 2 s); resident peak %.0f MiB "
                      "(goal: under 150)" % (name.strip("~ "), answers, alone, login, peak))
        if wide:
            fixed, (statuses, temp) = wide
            for name, answers, peak in fixed:
                print("fixed pages (artists, an artist's files, a rating's files) over %s, 8 curl clients at once: "
                      "answers by status %s; resident peak %.0f MiB (goal: under 150)" % (name, answers, peak))
            print("saved filters sorting and grouping %d rows by values of 7 KB from 8 browsers at once: answers by "
                  "status %s; at most %.1f MiB in temporary files (goal: none)" % (ROWS, statuses, temp))
    finally:
        server.terminate()
        server.wait(timeout=60)


if __name__ == "__main__":
    main()
