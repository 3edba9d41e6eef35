#!/usr/bin/python3
"""The places pages go on from, through curl and a real server. The artists list, 100 to a page, is walked by
its Next links to its end and by its Previous links back to its start: each way every group shows once, also
groups the reader's order cannot tell apart (a full-width ABBA and ABBA, a composed and a decomposed Beyonce
with its accent, a name with a zero-width space) where a page ends among them. Then crafted after= and before=
values (huge places, keys with every value missing, keys of another list, SQL text, 10 KB) on every kind of list
(artists, an album, an artist's All tracks, a rating, a virtual folder, the Top-20, a saved filter, a search)
answer 200 with the list's first page or a page past its end, never a server error. Row numbers (p) before
the first row or past what a number holds (-2147483649, 1e308, 99999999999) give each list's first or last
page, as its Next links reach it; beside a key they count for nothing, on every list: the key numbers its page,
and a count past 2^63 in a key reads as one past 2^31 does. As a file's id on its page, its download and its
media link they are no file. A saved filter's Next goes on after the last row its page showed, though rows
of that page went and rows came ahead of it, and at the rows that followed the page when all of its rows went; a
filter that lists rows twice is walked by Next with every row as often as it lists it. A filter that cannot run
(a table that is not there, one its statement may not read) answers its page saying so, and the filters list says
so too.

Usage: keys_test.py BIN_DIR"""
import html
import re
import sqlite3
import sys
import urllib.parse

from site_support import Checks, answer, curl, finish, link, music_site, start_server

TRICKY = ["ABBA", "\uff21\uff22\uff22\uff21", "ABBA\u200b", "Beyonc\u00e9", "Beyonce\u0301"]
TRACKS = 60


def fill(library):
    """Groups in an order that puts a page's end among the ones the reader cannot tell apart: the unknown group
    and 98 names sort before ABBA, which ends the first page."""
    db = sqlite3.connect(library)
    names = ["", "  ", None] + ["AAA %03d" % n for n in range(98)] + TRICKY + ["Artist %03d" % n for n in range(150)]
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST) VALUES (?, 'a.mp3', 'a', 'mp3', ?)",
                   [("/music/groups/%d.mp3" % n, name) for n, name in enumerate(names)])
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, MD_TRACK, "
                   "RATING, PLAYCOUNT, LASTPLAY) VALUES (?, ?, ?, 'mp3', 'AAA 000', 'Long Player', ?, ?, 3, ?, ?)",
                   [("/music/album/%02d.mp3" % n, "%02d.mp3" % n, "%02d" % n, "Track %02d" % n, str(n % 12 + 1),
                     n % 3, "2024-01-%02d 10:00:00" % (n % 28 + 1)) for n in range(TRACKS)])
    db.execute("INSERT INTO VFOLDERS (ID, DESCRIPT) VALUES (1, 'Mix')")
    db.execute("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 1, ID, ID % 7 FROM FILES WHERE MD_ALBUM = 'Long Player'")
    db.execute("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (5, 'Long', "
               "'select * from files where MD_ALBUM = ''Long Player'' order by MD_TITLE desc')")
    # Rows listed twice: a file in two virtual folders, as a join gives it.
    db.execute("INSERT INTO VFOLDERS (ID, DESCRIPT) VALUES (2, 'Some')")
    db.execute("INSERT INTO VFFILES (VF_ID, FL_ID, FINDEX) SELECT 2, ID, 0 FROM FILES WHERE MD_ALBUM = 'Long Player' "
               "AND ID % 9 = 0")
    db.execute("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (6, 'Twice', 'select files.* from vffiles join files "
               "on files.id = vffiles.fl_id order by vffiles.vf_id, files.md_title')")
    db.execute("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (7, 'Missing', 'select * from nosuch')")
    db.execute("INSERT INTO MFILTERS (ID, DESCRIPT, QSQL) VALUES (8, 'Logins', 'select * from rusers')")
    db.commit()
    groups = set()
    for (name,) in db.execute("SELECT MD_ARTIST FROM FILES GROUP BY MD_ARTIST"):
        groups.add(None if (name or "").strip(" ") == "" else name)
    db.close()
    return groups


def names_of(page):
    return [html.unescape(n) for n in re.findall(r'<li><a href="/\?artist=[^"]*">([^<]*)</a>', page)]


def rows_of(page):
    """What a page lists: its files, or its groups."""
    ids = re.findall(r'href="/item\.tns\?id=(\d+)"', page)
    return ids if ids else names_of(page)


def get(base, address):
    """Status and page of one GET; status 0 when there was no answer."""
    status, body = answer(base + address)
    return status, body.decode("utf-8", "replace")


def walk_artists(base, groups, check):
    forwards, address, pages = [], "/", 0
    while address and pages < 20:
        status, page = get(base, address)
        if not check("artists page %d" % pages, status == 200, str(status)):
            return
        forwards += names_of(page)
        last, address, pages = address, link(page, "next"), pages + 1
    # The blank names are one group, which sorts first, under the server's label for it.
    groups = {forwards[0] if g is None else g for g in groups} if forwards else groups
    check("Next reaches every group once", sorted(forwards) == sorted(groups) and len(set(forwards)) == len(forwards),
          "%d shown of %d; missing %s, not groups %s, twice %s" % (
              len(forwards), len(groups), sorted(groups - set(forwards)), sorted(set(forwards) - groups),
              sorted({n for n in forwards if forwards.count(n) > 1})))
    backwards, address = [], last
    while address and pages < 40:
        status, page = get(base, address)
        if not check("artists page going back", status == 200, str(status)):
            return
        backwards = names_of(page) + backwards
        address, pages = link(page, "prev"), pages + 1
    check("Previous reaches every group once, in the same order", backwards == forwards,
          "%d shown; missing %s" % (len(backwards), sorted(set(forwards) - set(backwards))))


def crafted_keys(base, check):
    lists = ["/?view=artists", "/?artist=AAA%20000&album=Long%20Player", "/?artist=AAA%20000&album=*",
             "/?view=ratings&id=3", "/?view=folders&id=1", "/?view=filters&id=0", "/?view=filters&id=5",
             "/search.tns?q=track"]
    # A key of another list: the folder's (its order's value and a row).
    _, folder = get(base, lists[4])
    other = urllib.parse.parse_qs(urllib.parse.urlparse(link(folder, "next") or "/?after=").query).get("after", [""])[0]
    check("the folder list gives a key", other != "", folder[-600:])
    values = ["@9223372036854775807", "i9223372036854775807;", "i-9223372036854775808;", "i0;i9223372036854775807;",
              "i0;i1;i2;i9223372036854775807;", "n;n;n;n;", "n;n;n;n;n;",
              "r1e999;", "t99999:x", "'; DROP TABLE FILES; --", "\x00", "x" * 10000, other]
    for address in lists:
        _, page = get(base, address)
        first = rows_of(page)
        check(address + " has a first page", len(first) > 0, page[-300:])
        for name in ("after", "before"):
            for value in values:
                status, page = get(base, "%s&%s=%s" % (address, name, urllib.parse.quote(value, safe="")))
                where = "%s %s=%r" % (address, name, value[:40])
                if not check(where + " answers", status == 200, str(status)):
                    continue
                # The folder's key is a place in the folder's list; a search's place is the rows it showed, and
                # another list's key may name a row it lists.
                if value == other and address in (lists[4], lists[7]):
                    continue
                # Two whole numbers are a place in the folder's list too.
                if value.startswith("i0;") and address == lists[4]:
                    continue
                check(where + ": the first page or past the end",
                      rows_of(page) == first or "past the end" in page, str(rows_of(page)[:4]))


def pager_of(page):
    """The row numbers a page's pager shows ("51&ndash;60 of 60"), or None."""
    found = re.search(r'<span>([^<]*)</span>', page)
    return found.group(1) if found else None


def page_numbers(base, check):
    """Row numbers past what a number holds, or before the first row: the first page for those below 1, the
    last page (as Next reaches it, numbered so) for those past the end; never a script error."""
    lists = ["/?view=artists", "/?artist=AAA%20000&album=Long%20Player", "/?artist=AAA%20000&album=*",
             "/?view=ratings&id=3", "/?view=folders&id=1", "/?view=filters&id=0", "/?view=filters&id=5",
             "/search.tns?q=track"]
    below = ["0", "-1", "-2147483649", "-99999999999", "-1e308"]
    past = ["2147483647", "2147483648", "99999999999", "1e308", "100000"]
    for address in lists:
        _, page = get(base, address)
        first, last, pages = page, page, 0
        while link(last, "next") and pages < 20:
            _, last = get(base, link(last, "next"))
            pages += 1
        check(address + " has a last page", len(rows_of(last)) > 0, last[-300:])
        for p, expected in [(p, first) for p in below] + [(p, last) for p in past]:
            status, page = get(base, "%s&p=%s" % (address, p))
            where = "%s&p=%s" % (address, p)
            if not check(where + " answers", status == 200, "%d %s" % (status, page[-300:])):
                continue
            check(where + " is the " + ("first" if expected is first else "last") + " page",
                  rows_of(page) == rows_of(expected) and pager_of(page) == pager_of(expected),
                  "%s %s, not %s %s" % (pager_of(page), rows_of(page)[:3], pager_of(expected), rows_of(expected)[:3]))


def query_of(address, name):
    return urllib.parse.parse_qs(urllib.parse.urlparse(address).query).get(name, [""])[0]


def keys_number_pages(base, check):
    """A page a key places is numbered by the key, on every list: any row number beside it (none, too low, far
    past the end, past what a number holds) gives the page its Next or Previous link gives, numbered so. A count
    past what a number holds in a key reads as one just past 2^31 does: on a saved filter, whose key places the
    page by the rows before it, past the end; on a fixed list, whose key's values place the page, the same rows
    and number."""
    lists = ["/?view=artists", "/?artist=AAA%20000&album=Long%20Player", "/?artist=AAA%20000&album=*",
             "/?view=ratings&id=3", "/?view=folders&id=1", "/?view=filters&id=5", "/search.tns?q=track"]
    beside = ["", "&p=1", "&p=0", "&p=99999999", "&p=2147483648", "&p=99999999999999999999"]
    for address in lists:
        _, page = get(base, address)
        first = rows_of(page)
        second_at = link(page, "next")
        if not check(address + " has a Next link", second_at is not None, page[-300:]):
            continue
        _, second = get(base, second_at)
        third_at = link(second, "next")
        check(address + ": Next numbers its page from the row after the first page's",
              (pager_of(second) or "").startswith("%d&ndash;" % (len(first) + 1)), str(pager_of(second)))
        _, third = get(base, third_at) if third_at else (0, "")
        # Next from the second page, Previous from the third: each key with every row number beside it.
        for name, key, expected in (("after", query_of(second_at, "after"), second),
                                    ("before", query_of(link(third, "prev") or "", "before"), second)):
            if name == "before" and not third_at:
                continue
            for p in beside:
                where = "%s %s= with %r" % (address, name, p)
                status, got = get(base, "%s&%s=%s%s" % (address, name, urllib.parse.quote(key, safe=""), p))
                check(where + " is the page its link gives, numbered so",
                      status == 200 and rows_of(got) == rows_of(expected) and pager_of(got) == pager_of(expected),
                      "%d %s %s, not %s %s" % (status, pager_of(got), rows_of(got)[:2], pager_of(expected),
                                               rows_of(expected)[:2]))
        # The key's count beyond any list, just past 2^31 and past 2^63, read alike: beside the rows or values of
        # the key (which place the page), and alone (a saved filter's, which places it by the rows before it).
        after = query_of(second_at, "after")
        count = re.match(r"i(\d+);", after)
        if not count or address.startswith("/search") or address == lists[0]:
            continue
        for rest in ((after[count.end():], "") if address == lists[5] else (after[count.end():],)):
            answers = []
            for far in ("2147483648", "9223372036854775808", "99999999999999999999"):
                status, got = get(base, "%s&after=%s" % (address, urllib.parse.quote("i%s;%s" % (far, rest), safe="")))
                answers.append((status, rows_of(got), pager_of(got), "past the end" in got))
            where = "%s: a key whose count is past 2^31 or 2^63%s" % (address, "" if rest else " alone")
            check(where + " reads alike", answers[0][0] == 200 and answers.count(answers[0]) == len(answers),
                  str(answers))
            check(where + (" is past the end" if not rest else " is the page its rows place"),
                  answers[0][3] if not rest else answers[0][1] == rows_of(second),
                  "%s, not %s" % (answers[0][1:], rows_of(second)[:3]))


def item_ids(base, check):
    """An item's id past what a number holds, before the first row or no number at all is no file on its page,
    its download and its media link, never a script error; a real id is its file's page."""
    _, album = get(base, "/?artist=AAA%20000&album=Long%20Player")
    real = rows_of(album)[0]
    for id in ["2147483648", "-2147483649", "99999999999", "1e308", "-1e308", "0", "-1", "x", ""]:
        for page in ("item.tns", "download.tns"):
            status, body = get(base, "/%s?id=%s" % (page, id))
            check("%s?id=%s is no file" % (page, id), status == 200 and "Not in the library" in body,
                  "%d %s" % (status, body[-300:]))
        status, head, _ = curl(base + "/any.mp3?id=" + id)
        check("the media link of id=%s is no file" % id, status == 404, "%d %s" % (status, head))
    status, body = get(base, "/item.tns?id=" + real)
    check("item.tns of a real id shows its file", status == 200 and "Not in the library" not in body, body[-300:])


def filter_goes_on(base, library, check):
    """A saved filter's Next goes on after the last row its page showed, as sqlite3 lists the filter, though rows
    of that page (its last among them) were deleted and rows were added ahead of it meanwhile; with all of the
    page's rows gone, after as many rows as it showed."""
    db = sqlite3.connect(library)
    statement = db.execute("SELECT QSQL FROM MFILTERS WHERE ID = 5").fetchone()[0]

    def listed():
        return [str(r[0]) for r in db.execute("SELECT ID FROM (%s)" % statement)]

    before = listed()
    status, page = get(base, "/?view=filters&id=5")
    first = rows_of(page)
    check("the filter's first page", status == 200 and first == before[:25], "%s, not %s" % (first[:3], before[:3]))
    gone = [first[i] for i in (3, 10, 23, 24)]
    db.execute("DELETE FROM FILES WHERE ID IN (%s)" % ",".join(gone))
    db.executemany("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE) "
                   "VALUES (?, 'z.mp3', 'z', 'mp3', 'AAA 000', 'Long Player', ?)",
                   [("/music/album/z%d.mp3" % n, "Zz ahead %d" % n) for n in range(3)])
    db.commit()
    after = listed()
    check("rows were added ahead of the page", after[:3] != before[:3], str(after[:4]))
    status, page = get(base, link(page, "next") or "/?view=filters&id=5")
    check("the filter's Next after rows of its page went, and others came ahead: the rows after its last",
          status == 200 and rows_of(page) == after[after.index(first[22]) + 1:][:25],
          "%s, not %s" % (rows_of(page)[:4], after[after.index(first[22]) + 1:][:4]))
    second = rows_of(page)
    # Every row of the page gone: the page after it starts at the rows that followed them.
    followed = listed()
    followed = followed[followed.index(second[-1]) + 1:]
    db.execute("DELETE FROM FILES WHERE ID IN (%s)" % ",".join(second))
    db.commit()
    status, page = get(base, link(page, "next") or "/?view=filters&id=5")
    check("the filter's Next after all rows of its page went: the rows that followed them",
          status == 200 and followed and rows_of(page) == followed[:25], "%s, not %s" % (rows_of(page)[:4], followed[:4]))
    db.close()


def filter_lists_twice(base, library, check):
    """A filter that lists files twice, walked by Next: every row as often as sqlite3 lists it, in its order, and
    the pager numbers each page from the row after the last one shown."""
    db = sqlite3.connect(library)
    statement = db.execute("SELECT QSQL FROM MFILTERS WHERE ID = 6").fetchone()[0]
    listed = [str(r[0]) for r in db.execute("SELECT ID FROM (%s)" % statement)]
    db.close()
    check("the filter lists rows twice", len(set(listed)) < len(listed), str(len(listed)))
    shown, address, pages = [], "/?view=filters&id=6", 0
    while address and pages < 20:
        status, page = get(base, address)
        if not check("page %d of the filter" % pages, status == 200, str(status)):
            return
        pager = pager_of(page) or ""
        check("page %d numbered from the row after the last shown" % pages,
              pager.startswith("%d&ndash;" % (len(shown) + 1)), pager)
        shown += rows_of(page)
        address, pages = link(page, "next"), pages + 1
    check("Next shows every row as often as the filter lists it", shown == listed,
          "%d shown of %d" % (len(shown), len(listed)))


def filters_that_cannot_run(base, check):
    """A filter whose statement cannot run is listed as one that cannot be run, as its page says."""
    status, page = get(base, "/?view=filters")
    check("the filters page", status == 200, str(status))
    for fid, name in ((7, "Missing"), (8, "Logins")):
        check(name + " is listed as one that cannot be run",
              re.search(r'id=%d">%s</a> <span class="cnt">cannot be run</span>' % (fid, name), page) is not None,
              page[-600:])
        status, page_of = get(base, "/?view=filters&id=%d" % fid)
        check(name + "'s page says it cannot be run", status == 200 and "This filter cannot be run." in page_of,
              "%d %s" % (status, page_of[-300:]))


def main(bin_dir):
    work, env, port, library = music_site(bin_dir, "tn-keys-", (), 10)
    groups = fill(library)
    failures = Checks()
    check = failures.check
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port
        walk_artists(base, groups, check)
        crafted_keys(base, check)
        page_numbers(base, check)
        keys_number_pages(base, check)
        item_ids(base, check)
        filter_lists_twice(base, library, check)
        filters_that_cannot_run(base, check)
        filter_goes_on(base, library, check)
    finally:
        server.terminate()
        server.wait(timeout=60)
    finish(failures, work, "keys")


if __name__ == "__main__":
    main(sys.argv[1])
