#!/usr/bin/python3
"""Library files reached through a link in a watched folder, asked for with curl from a real server: the media
page plays them (ranges too) and the download page hands them out, while the same server still refuses a file
the library does not list.

Usage: links_test.py BIN_DIR"""
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile

from site_support import Checks, curl, free_port, report, start_server, stop, tone


def main(bin_dir):
    work = tempfile.mkdtemp(prefix="tn-links-")
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    port = free_port(socket.SOCK_STREAM)
    music = os.path.join(work, "music")
    disk = os.path.join(work, "other disk", "Live Takes")  # outside every watched folder
    os.makedirs(music)
    os.makedirs(disk)
    tone(os.path.join(music, "home.wav"), 4000)
    linked_file = os.path.join(disk, "take one.wav")
    tone(linked_file, 6000)
    os.symlink(disk, os.path.join(music, "linked"))
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port), music], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.commit()
    rows = dict(db.execute("SELECT FULLPATH, ID FROM FILES").fetchall())
    through_link = os.path.join(music, "linked", "take one.wav")
    assert through_link in rows, rows  # listed by the path through the link
    db.close()

    server, port = start_server(bin_dir, env, work, port)
    failures = Checks()
    check = failures.check

    try:
        base = "http://127.0.0.1:%d" % port
        with open(linked_file, "rb") as f:
            content = f.read()
        linked_id = rows[through_link]

        status, head, body = curl(base + "/any.wav?id=%d" % linked_id)
        check("media page through the link", status == 200 and body == content, "%d %s" % (status, head))
        check("media page type", "Content-Type: audio/x-wav" in head, head)
        status, head, body = curl(base + "/any.wav?id=%d" % linked_id, "-r", "44-143")
        check("range through the link", status == 206 and body == content[44:144], "%d %s" % (status, head))
        status, head, body = curl(base + "/download.tns?id=%d" % linked_id)
        check("download through the link", status == 200 and body == content, "%d %s" % (status, head))
        check("download names the file", 'attachment; filename="take one.wav"' in head, head)
        # A file beside the link, in the watched folder itself, as before.
        with open(os.path.join(music, "home.wav"), "rb") as f:
            home = f.read()
        status, _, body = curl(base + "/any.wav?id=%d" % rows[os.path.join(music, "home.wav")])
        check("media page in the folder", status == 200 and body == home, str(status))
        # Once the library no longer lists it, the file behind the link is not served.
        db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
        db.execute("DELETE FROM FILES WHERE ID = ?", (linked_id,))
        db.commit()
        db.close()
        status, _, body = curl(base + "/any.wav?id=%d" % linked_id)
        check("unlisted file", status == 404 and content not in body, str(status))
    finally:
        stop(server, work)
    report(failures, "links test")


if __name__ == "__main__":
    main(sys.argv[1])
