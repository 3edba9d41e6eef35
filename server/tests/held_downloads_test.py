#!/usr/bin/python3
"""A real tnserver with few descriptors, flooded with downloads of a large library file from a few addresses
whose clients never read (small receive buffers), one started every 10 ms: the answers stay pending, yet each
new address that asks for the login page meanwhile is let in and answered, while the downloads still hold the
server's connections (their idle time, 60 s, is far off). Then many addresses, each holding two unread
downloads and making a new one in place of its oldest every 10 ms: a real user's downloads, read as they come,
arrive whole, and its login page is answered.

Usage: held_downloads_test.py BIN_DIR"""
import os
import socket
import threading
import sqlite3
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import Checks, new_site, report, start_server, stop  # noqa: E402
from descriptors_test import login_page, open_descriptors, settled  # noqa: E402

HOLDERS = ["127.0.0.%d" % n for n in range(2, 7)]
NEWCOMERS = ["127.0.0.%d" % n for n in (20, 21, 22)]
FLOOD_EACH = 40  # 200 downloads against 256 descriptors: more than the connection cap however many page threads
FILE_BYTES = 12 * 1024 * 1024  # more than a stalled connection's socket buffers take


def stalled_download(port, source, path):
    """A download whose client reads nothing: its receive buffer is small and stays full."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
    return s


MANY = ["127.0.2.%d" % n for n in range(1, 51)]
USER = "127.0.3.1"


def whole_download(port, path):
    """The user's download, read as it comes: its body's length and the length its head announced."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(USER, 0)) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
            answer = b""
            while True:
                piece = s.recv(1 << 20)
                if not piece:
                    break
                answer += piece
    except OSError:
        pass
    head, _, body = answer.partition(b"\r\n\r\n")
    length = [int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")]
    return len(body), length[0] if length else -1


def many_holders(bin_dir, failures):
    """Fifty addresses, two unread downloads each, renewed every 10 ms; meanwhile a user downloads whole."""
    check = failures.check

    def fill(music):
        with wave.open(os.path.join(music, "long.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(bytes(4 * 1024 * 1024))

    work, env, port = new_site(bin_dir, "tn-many-", fill)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.commit()
    file_id = db.execute("SELECT ID FROM FILES").fetchone()[0]
    db.close()
    download = "/long.wav?id=%d" % file_id
    server, port = start_server(bin_dir, env, work, port, prefix=("prlimit", "--nofile=256:256"))
    done = threading.Event()
    held = {source: [] for source in MANY}

    def renew():
        at = 0
        while not done.is_set():
            source = MANY[at % len(MANY)]
            at += 1
            mine = held[source]
            if len(mine) >= 2:
                mine.pop(0).close()
            try:
                mine.append(stalled_download(port, source, download))
            except OSError:
                pass
            time.sleep(0.01)

    holders = threading.Thread(target=renew)
    try:
        holders.start()
        time.sleep(3)
        results, logins = [], []
        for _ in range(8):
            pair = []
            readers = [threading.Thread(target=lambda: pair.append(whole_download(port, download))) for _ in range(2)]
            for t in readers:
                t.start()
            for t in readers:
                t.join()
            results += pair
            logins.append(login_page(port, USER, 20))
        whole = sum(1 for got, announced in results if announced > 0 and got == announced)
        answered = sum(1 for a in logins if isinstance(a, bytes) and a.startswith(b"HTTP/1.1 200") and b"<form" in a)
        print("many holders: %d of %d downloads whole, %d of %d login pages answered; server descriptors %d"
              % (whole, len(results), answered, len(logins), open_descriptors(server.pid)))
        check("the user's downloads whole", whole == len(results), repr(results))
        check("the user's login pages answered", answered == len(logins),
              repr([a if isinstance(a, str) else a[:100] for a in logins]))
        check("server still runs", server.poll() is None)
    finally:
        done.set()
        holders.join()
        for mine in held.values():
            for s in mine:
                s.close()
        stop(server, work)


def main(bin_dir):
    def fill(music):
        with wave.open(os.path.join(music, "long.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(bytes(FILE_BYTES))

    work, env, port = new_site(bin_dir, "tn-held-", fill)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.commit()
    file_id = db.execute("SELECT ID FROM FILES").fetchone()[0]
    db.close()
    download = "/long.wav?id=%d" % file_id

    server, port = start_server(bin_dir, env, work, port, prefix=("prlimit", "--nofile=256:256"))
    failures = Checks()
    check = failures.check
    held = []
    try:
        # The download is there: its head comes, the file's whole length announced.
        probe = stalled_download(port, "127.0.0.1", download)
        probe.settimeout(30)
        head = probe.recv(4096).partition(b"\r\n\r\n")[0]
        probe.close()
        length = [int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")]
        check("download answered", head.startswith(b"HTTP/1.1 200") and length and length[0] > FILE_BYTES,
              repr(head[:300]))

        def flood(count):
            for i in range(count):
                held.append(stalled_download(port, HOLDERS[i % len(HOLDERS)], download))
                time.sleep(0.01)

        flood(FLOOD_EACH * len(HOLDERS))
        settled(server.pid)
        started = time.monotonic()
        answers = []
        for source in NEWCOMERS:
            # The flood goes on between the new addresses' visits.
            flood(len(HOLDERS) * 4)
            answers.append((source, login_page(port, source, 20)))
        took = time.monotonic() - started
        print("%d stalled downloads started, server descriptors %d; three new addresses asked in %.1f s"
              % (len(held), open_descriptors(server.pid), took))
        for source, answer in answers:
            check("login page for the new address " + source,
                  isinstance(answer, bytes) and answer.startswith(b"HTTP/1.1 200") and b"<form" in answer,
                  repr(answer)[:200])
        check("server still runs", server.poll() is None)
    finally:
        for s in held:
            s.close()
        stop(server, work)
    many_holders(bin_dir, failures)
    report(failures, "held downloads test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
