#!/usr/bin/python3
"""Library files whose names are not valid UTF-8 (Latin-1 names from old disks), asked for with curl from a
real server: the media page plays them (ranges too), the download page hands them out under a name the
browser can read, the item page's cover comes through the file bin; a file reached through a link in a watched folder
too. A UTF-8 name is checked beside them.

Usage: bytenames_test.py BIN_DIR"""
import os
import re
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zlib

from site_support import Checks, curl, free_port, report, start_server, stop, tone


def png(path, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(size * 3)) for y in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main(bin_dir):
    work = tempfile.mkdtemp(prefix="tn-bytenames-")
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    port = free_port(socket.SOCK_STREAM)
    music = os.path.join(work, "music").encode()
    folder = os.path.join(music, b"Caf\xe9 Songs")  # the folder's name is Latin-1 too
    disk = os.path.join(work.encode(), b"other disk", b"D\xe9mos")  # outside every watched folder
    os.makedirs(folder)
    os.makedirs(disk)
    latin1 = os.path.join(folder, b"caf\xe9.wav")
    tone(latin1, 4000)
    png(os.path.join(folder, b"cover.png"), 16)
    utf8 = os.path.join(music, "déjà vu.wav".encode())
    tone(utf8, 3000)
    linked_file = os.path.join(disk, b"\xe9t\xe9.wav")
    tone(linked_file, 5000)
    os.symlink(disk, os.path.join(music, b"linked"))
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port), music.decode()], check=True,
                   env=env, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.text_factory = bytes
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.commit()
    rows = dict(db.execute("SELECT FULLPATH, ID FROM FILES").fetchall())
    through_link = os.path.join(music, b"linked", b"\xe9t\xe9.wav")
    for path in (latin1, utf8, through_link):
        assert path in rows, (path, rows)  # listed by their own bytes
    db.close()

    server, port = start_server(bin_dir, env, work, port)
    failures = Checks()
    check = failures.check

    def content(path):
        with open(path, "rb") as f:
            return f.read()

    try:
        base = "http://127.0.0.1:%d" % port

        # name, path, the download's ASCII fallback and its percent-encoded UTF-8 name
        cases = [
            ("Latin-1", latin1, "caf_.wav", "caf%C3%A9.wav"),
            ("UTF-8", utf8, "d_j_ vu.wav", "d%C3%A9j%C3%A0%20vu.wav"),
            ("Latin-1 through a link", through_link, "_t_.wav", "%C3%A9t%C3%A9.wav"),
        ]
        for what, path, fallback, encoded in cases:
            data = content(path)
            status, head, body = curl(base + "/any.wav?id=%d" % rows[path])
            check(what + " media page", status == 200 and body == data, "%d %s" % (status, head))
            status, head, body = curl(base + "/any.wav?id=%d" % rows[path], "-r", "44-143")
            check(what + " range", status == 206 and body == data[44:144], "%d %s" % (status, head))
            status, head, body = curl(base + "/download.tns?id=%d" % rows[path])
            check(what + " download", status == 200 and body == data, "%d %s" % (status, head))
            disposition = "Content-Disposition: attachment; filename=\"%s\"; filename*=UTF-8''%s" % (
                fallback, encoded)
            check(what + " download name", disposition in head, head)

        # The item page finds the cover in the Latin-1 folder and hands it out through the file bin, resized.
        jar = os.path.join(work, "cookies.txt")
        status, _, page = curl(base + "/item.tns?id=%d" % rows[latin1], "-c", jar)
        found = re.search(rb'src="(/filebin\$[0-9A-Fa-f]+)\?rx=240&amp;ry=240"', page)
        check("item page shows the cover", status == 200 and found, "%d %r" % (status, page[-600:]))
        if found:
            status, head, body = curl(base + found.group(1).decode() + "?rx=8&ry=8", "-b", jar)
            check("cover through the file bin", status == 200 and body.startswith(b"\x89PNG") and
                  "Content-Type: image/png" in head, "%d %s" % (status, head))
            check("cover resized", body[12:24] == b"IHDR" + struct.pack(">II", 8, 8), repr(body[:24]))

    finally:
        stop(server, work)
    report(failures, "byte names test")


if __name__ == "__main__":
    main(sys.argv[1])
