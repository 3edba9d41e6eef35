#!/usr/bin/python3
"""tnpagesite readying a library, through the real programs:
- years: a WMA whose year is 2023-05 and an MP3 whose year is 2024-12-31 (made by ffmpeg, read back by ffprobe)
  are stored with their years alone (sqlite3), so the search page's year search finds each by its year and
  neither by a year it is not;
- unreadable: a data folder it cannot read (mode 000) is named as such, rather than a library it cannot make;
  it makes nothing there and ends with status 1. File modes do not bind root, so as root the program runs as
  the user "nobody" (setpriv) on a home folder of that user's own; where it cannot, that case is skipped.

Usage: pagesite_test.py BIN_DIR"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

from site_support import Checks, answer, finish_case, new_site, report, start_server

NOBODY = 65534


def ffmpeg_tone(path, *args):
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", *args,
                    "-metadata", "title=" + os.path.basename(path), path], check=True)


def ffprobe_date(path):
    """The date ffprobe reads: an MP3's date, a WMA's WM/Year."""
    tags = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
                                     check=True, capture_output=True, text=True).stdout)["format"]["tags"]
    return tags.get("date", tags.get("WM/Year"))


def years(bin_dir, failures):
    check = failures.check

    def fill(music):
        ffmpeg_tone(os.path.join(music, "month.wma"), "-metadata", "WM/Year=2023-05")
        ffmpeg_tone(os.path.join(music, "day.mp3"), "-id3v2_version", "4", "-metadata", "date=2024-12-31")

    work, env, port = new_site(bin_dir, "tn-pagesite-years-", fill)
    music = os.path.join(work, "music")
    for name, date in (("month.wma", "2023-05"), ("day.mp3", "2024-12-31")):
        check("%s holds %s" % (name, date), ffprobe_date(os.path.join(music, name)) == date,
              ffprobe_date(os.path.join(music, name)))
    library = os.path.join(work, "data", "data.tnd")
    db = sqlite3.connect(library)
    stored = dict(db.execute("SELECT FILENAME, MD_YEAR FROM FILES").fetchall())
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.commit()
    db.close()
    check("years stored alone", stored == {"month.wma": "2023", "day.mp3": "2024"}, str(stored))
    server, port = start_server(bin_dir, env, work, port)
    try:
        for year, found in (("2023", b"month.wma"), ("2024", b"day.mp3"), ("2005", None), ("1931", None)):
            status, body = answer("http://127.0.0.1:%d/search.tns?q=year:%s" % (port, year))
            check("year:%s" % year, status == 200 and body.count(b"<li>") == (1 if found else 0) and
                  (not found or found in body), "%d %r" % (status, body[-400:]))
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish_case(failures, work)


def unreadable(bin_dir, failures):
    check = failures.check
    work = tempfile.mkdtemp(prefix="tn-pagesite-unreadable-")
    data = os.path.join(work, "data")
    os.makedirs(data)
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    command = [os.path.join(bin_dir, "tnpagesite")]
    if os.geteuid() == 0:
        for path in (work, data):
            os.chown(path, NOBODY, NOBODY)
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command
        if subprocess.run(command[:-1] + ["true"]).returncode != 0:
            print("unreadable: skipped, cannot act as the user nobody here")
            return
    os.chmod(data, 0)
    try:
        run = subprocess.run(command, env=env, capture_output=True, timeout=300)
    finally:
        os.chmod(data, 0o700)
    said = run.stderr.decode("utf-8", "replace")
    check("unreadable: status", run.returncode == 1, str(run.returncode))
    check("unreadable: the folder named",
          ("tnpagesite: the data folder %s cannot be read" % data) in said and "cannot make" not in said, said)
    check("unreadable: nothing made in it", os.listdir(data) == [], str(os.listdir(data)))
    finish_case(failures, work)


def main(bin_dir):
    failures = Checks()
    years(bin_dir, failures)
    unreadable(bin_dir, failures)
    report(failures, "tnpagesite")


if __name__ == "__main__":
    main(sys.argv[1])
