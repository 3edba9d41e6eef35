#!/usr/bin/python3
"""Every page of a long fixed list is shown, through curl and a real server: a library of 150,000 files of
ordinary titles (rows written with sqlite3, no real files), all of one rating, in one album and in one virtual
folder. Pages near the start, the middle and the end of the ratings list, the album and the folder answer 200
with the rows the stock sqlite3 lists there in the list's order, and the pager offers Next on every page but
the last. Next and Previous go on from the last and first row shown: rows deleted from a page shown (its last
row among them) and rows inserted ahead of it between two pages leave the next page the rows that follow it,
none twice and none passed over, from the start and far down the list; a page past the end is the last. The
library comes without the indexes that give the lists in their order, as an older one would: the server adds
them when it opens it.

Usage: lists_test.py BIN_DIR"""
import re
import sqlite3
import sys
import urllib.parse

from site_support import Checks, curl, finish, link, music_site, start_server

ROWS = 150000
PAGE = 25
WORDS = ["Morning", "Harbour", "Lantern", "Copper", "Rain", "Window", "Compass", "Tide", "Fog", "Keeper", "Paper",
         "Quiet", "Northern", "Shore", "Evening", "Saturday", "Rusty", "Velvet", "Engine", "Sky"]
KEY = "substr(%s, 1, 256) COLLATE NOCASE"
BY_TITLE = ", ".join([KEY % "MD_TITLE", KEY % "FILETITLE", "ID"])
LISTS = [
    # what, page address, the rows of the list in its order (sqlite3)
    ("ratings", "/?view=ratings&id=3",
     "SELECT ID FROM FILES WHERE RATING = 3 AND FULLPATH <> '' ORDER BY %s, %s" % (KEY % "MD_TRACK", BY_TITLE)),
    ("album", "/?artist=Quiet%20Rooms&album=Long%20Player",
     "SELECT ID FROM FILES WHERE MD_ARTIST = 'Quiet Rooms' AND MD_ALBUM = 'Long Player' AND FULLPATH <> '' "
     "ORDER BY CAST(MD_TRACK AS INTEGER), " + BY_TITLE),
    ("folder", "/?view=folders&id=1",
     "SELECT FILES.ID FROM VFFILES JOIN FILES ON FILES.ID = VFFILES.FL_ID WHERE VF_ID = 1 AND FULLPATH <> '' "
     "ORDER BY FINDEX, VFFILES.rowid"),
]
STARTS = [1, 75000, 120000, ROWS - 10]
ARTISTS = 250


def fill(library):
    db = sqlite3.connect(library)
    for index in ("FILES_RATING_LIST", "FILES_ALBUM_LIST", "VFFILES_LIST"):
        db.execute("DROP INDEX IF EXISTS " + index)
    db.execute("INSERT INTO VFOLDERS (ID, DESCRIPT) VALUES (1, 'Everything')")

    def rows():
        for n in range(ROWS):
            title = " ".join(WORDS[(n * k + k) % len(WORDS)] for k in (3, 7, 11))
            yield ("/music/long/%06d %s.mp3" % (n, title), "%06d %s.mp3" % (n, title), "%06d %s" % (n, title),
                   "mp3", "Quiet Rooms", "Long Player", title + (" %d" % (n % 97)), str(n % 30 + 1), 3)

    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK, "
                   "RATING) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows())
    db.execute("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, (ID * 7919) % 1000 FROM FILES "
               "WHERE RATING = 3")
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST) VALUES (?, 'a.mp3', 'a', 'mp3', ?)",
                   [("/music/artists/%d.mp3" % n, "Artist %03d" % n) for n in range(ARTISTS)])
    db.commit()
    lists = {what: [r[0] for r in db.execute(sql)] for what, _, sql in LISTS}
    db.close()
    return lists


def ids_of(page):
    return [int(i) for i in re.findall(r'href="/item\.tns\?id=(\d+)"', page)]


# Rows put ahead of every row of each list, and how.
AHEAD = {
    "ratings": "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK, RATING) "
               "VALUES ('/music/new/r%d.mp3', 'r.mp3', 'r', 'mp3', 'Elsewhere', 'Other', 'Ahead', '', 3)",
    "album": "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK, RATING) "
             "VALUES ('/music/new/a%d.mp3', 'a.mp3', 'a', 'mp3', 'Quiet Rooms', 'Long Player', 'Ahead', '0', 1)",
    "folder": "INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, -1 - %d FROM FILES WHERE ID NOT IN "
              "(SELECT FL_ID FROM VFFILES) ORDER BY ID LIMIT 1",
}


def paging_by_keys(base, library, check):
    """For each list, from its start and from far down it: a page, then rows of that page deleted (its last one
    among them) and rows inserted ahead of it, then Next and Previous."""
    db = sqlite3.connect(library)
    for what, address, sql in LISTS:
        for start in (1, 120000):
            where = "%s from row %d" % (what, start)
            before = [r[0] for r in db.execute(sql)]
            status, _, body = curl("%s%s&p=%d" % (base, address, start))
            page = body.decode("utf-8", "replace")
            shown = ids_of(page)
            nxt = link(page, "next")
            if not check(where + " first page", status == 200 and shown == before[start - 1:start + 24] and nxt,
                         "%d %s" % (status, shown[:3])):
                continue
            for gone in (shown[0], shown[10], shown[-1]):
                db.execute("DELETE FROM FILES WHERE ID = ?", (gone,))
            for n in range(5):
                db.execute(AHEAD[what] % (n + start))
            db.commit()
            status, _, body = curl(base + nxt)
            page = body.decode("utf-8", "replace")
            check(where + ", rows deleted and inserted ahead: Next shows the rows that followed",
                  status == 200 and ids_of(page) == before[start + 24:start + 49],
                  "%d %s, not %s" % (status, ids_of(page)[:4], before[start + 24:start + 28]))
            check(where + ": Next numbers on", "%d&ndash;%d" % (start + 25, start + 49) in page, link(page, "next"))
            after = [r[0] for r in db.execute(sql)]
            prev = link(page, "prev")
            status, _, body = curl(base + prev) if prev else (0, "", b"")
            back = ids_of(body.decode("utf-8", "replace"))
            at = after.index(before[start + 24])
            check(where + ": Previous shows the rows before", status == 200 and back == after[max(at - 25, 0):at],
                  "%d %s, not %s" % (status, back[:4], after[max(at - 25, 0):max(at - 25, 0) + 4]))
    db.close()


def artists_by_keys(base, library, check):
    """The artists list: artists of the first page gone (its last one among them) and artists put ahead of it
    between two pages, and Next shows the artists that followed."""
    def names(page):
        return [urllib.parse.unquote(n) for n in re.findall(r'<li><a href="/\?artist=([^"]+)">', page)]
    status, _, body = curl(base + "/")
    page = body.decode("utf-8", "replace")
    first = names(page)
    nxt = link(page, "next")
    if not check("artists first page", status == 200 and "Artist 000" in first[:2] and nxt, "%d %s" % (status, first[:3])):
        return
    db = sqlite3.connect(library)
    db.execute("DELETE FROM FILES WHERE MD_ARTIST IN ('Artist 010', ?)", (first[-1],))
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST) VALUES (?, 'a.mp3', 'a', 'mp3', ?)",
                   [("/music/ahead/%d.mp3" % n, "Aardvark %d" % n) for n in range(5)])
    db.commit()
    db.close()
    status, _, body = curl(base + nxt)
    shown = names(body.decode("utf-8", "replace"))
    last = int(first[-1].split()[-1])
    expected = ["Artist %03d" % n for n in range(last + 1, last + 101)]
    check("artists: Next shows the artists that followed", status == 200 and shown == expected,
          "%d %s, not %s" % (status, shown[:3], expected[:3]))


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-lists-", ("alpha",), 400)
    expected = fill(library)
    failures = Checks()
    check = failures.check
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port
        for what, address, _ in LISTS:
            rows = expected[what]
            check(what + " list length", len(rows) == ROWS, str(len(rows)))
            for start in STARTS:
                status, _, body = curl("%s%s&p=%d" % (base, address, start))
                page = body.decode("utf-8", "replace")
                shown = [int(i) for i in re.findall(r'href="/item\.tns\?id=(\d+)"', page)]
                where = "%s from row %d" % (what, start)
                if not check(where + " answered", status == 200, str(status)):
                    continue
                check(where + " rows", shown == rows[start - 1:start - 1 + PAGE], "%s, not %s" % (
                    shown[:3], rows[start - 1:start + 2]))
                last = start - 1 + PAGE >= ROWS
                check(where + " pager", ('rel="next"' in page) != last, "Next offered: %s" % ('rel="next"' in page))
        status, _, body = curl("%s/?artist=Quiet%%20Rooms&album=*&p=%d" % (base, ROWS * 2))
        page = body.decode("utf-8", "replace")
        shown = [int(i) for i in re.findall(r'href="/item\.tns\?id=(\d+)"', page)]
        last = (ROWS - 1) // PAGE * PAGE
        check("a page past the end is the last page", status == 200 and shown == expected["album"][last:] and
              "%d&ndash;%d of %d" % (last + 1, ROWS, ROWS) in page and 'rel="next"' not in page,
              "%d %s" % (status, page[-600:]))
        artists_by_keys(base, library, check)
        paging_by_keys(base, library, check)
        indexes = sqlite3.connect(library).execute(
            "SELECT count(*) FROM sqlite_master WHERE name IN ('FILES_RATING_LIST', 'FILES_ALBUM_LIST', "
            "'VFFILES_LIST')").fetchone()[0]
        check("indexes added on open", indexes == 3, str(indexes))
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish(failures, work, "lists")


if __name__ == "__main__":
    main(sys.argv[1])
