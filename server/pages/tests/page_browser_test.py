#!/usr/bin/python3
"""The server's pages in headless Chromium on a phone-sized window, where they are easy to break:

- fit: names of one long word (272 characters: artist, album, title, filter and folder) and a 300-character
  query: every list, the search results (with and without a match), the item page and the login page stay
  within the window; they wrap, as the item page's heading does (a screenshot of the search is kept);
- unknown: an untagged file's item page names its artist and album "Unknown", and those links open the groups
  that hold it; a filter, folder or rating id, or an artist (its page, or an album of it), the library does not
  hold says so;
- login: a page asked for without a login shows the login page, which goes back to that page once the login is
  made; after the session ended (the account's password changed meanwhile) the next page says the session has
  ended, and the login goes back to it, its query whole; a logout then says nothing of an ended session, and Back
  after it shows the login page (no page that needs the login is kept by the browser), nor does the browser's
  cache hold the track and the download it fetched while logged in;
- back: (through curl) the login goes back only to a path of this server's pages: another host, a scheme, "//",
  a backslash or control characters give the front page's link and no Refresh.

Usage: page_browser_test.py BIN_DIR ARTEFACT_DIR   (exit 77: Chromium cannot start here; the test is skipped)"""
import os
import shutil
import sqlite3
import subprocess
import sys
import urllib.parse

from browser_test import start_browser
from site_support import Checks, music_site, report, start_server

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from dispatch_test import stored_password  # noqa: E402

LONG = 272
WORD = "Lantern" * 39  # 273 letters, cut below


def fill(library):
    """Rows of one long word each; returns the ids of the long-titled file, of the untagged one, of the filter
    and of the folder."""
    artist, album, title = "A" + WORD[:LONG - 1], "B" + WORD[:LONG - 1], "T" + WORD[:LONG - 1]
    db = sqlite3.connect(library)
    untagged = db.execute("SELECT ID FROM FILES WHERE trim(ifnull(MD_ARTIST, '')) = '' "
                          "AND trim(ifnull(MD_ALBUM, '')) = ''").fetchone()[0]
    cur = db.execute("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM, MD_TITLE, "
                     "MD_TRACK, RATING) VALUES (?, ?, ?, 'mp3', ?, ?, ?, '1', 3)",
                     ("/music/long/%s.mp3" % title, title + ".mp3", title, artist, album, title))
    long_file = cur.lastrowid
    flt = db.execute("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?, 'SELECT * FROM FILES')",
                     ("F" + WORD[:LONG - 1],)).lastrowid
    folder = db.execute("INSERT INTO VFOLDERS (DESCRIPT) VALUES (?)", ("V" + WORD[:LONG - 1],)).lastrowid
    db.execute("INSERT INTO VFFILES (VF_ID, FL_ID) VALUES (?, ?)", (folder, long_file))
    db.commit()
    db.close()
    return artist, album, title, long_file, untagged, flt, folder


def main(bin_dir, artefacts):
    failures = Checks()
    check = failures.check
    work, env, port, library = music_site(bin_dir, "tn-page-browser-", ["untagged"], 400)
    artist, album, title, long_file, untagged, flt, folder = fill(library)
    server, port = start_server(bin_dir, env, work, port)
    base = "http://127.0.0.1:%d" % port
    driver = None
    try:
        driver = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.support.ui import WebDriverWait

        def wait(condition, what):
            try:
                WebDriverWait(driver, 60, ignored_exceptions=(StaleElementReferenceException,)).until(
                    lambda d: condition(), what)
                return True
            except Exception as e:  # a timeout: the check fails below
                return check(what, False, "%s: %s" % (driver.current_url, str(e).splitlines()[0] if str(e) else e))

        def heading():
            found = driver.find_elements(By.TAG_NAME, "h1")
            return found[0].text if found else None

        def overflow():
            """How far the page reaches past the window, in CSS pixels."""
            return driver.execute_script(
                "return Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)"
                " - document.documentElement.clientWidth")

        q = urllib.parse.quote
        query = "Q" + "harbour" * 43  # 302 letters: no match
        pages = [
            ("artists", "/"),
            ("an artist's albums", "/?artist=" + q(artist)),
            ("an album", "/?artist=%s&album=%s" % (q(artist), q(album))),
            ("all tracks", "/?artist=%s&album=*" % q(artist)),
            ("the item", "/item.tns?id=%d" % long_file),
            ("a search without a match", "/search.tns?q=" + q(query[:300])),
            ("a search that finds the title", "/search.tns?q=" + q(title)),
            ("the filters", "/?view=filters"),
            ("a filter", "/?view=filters&id=%d" % flt),
            ("the folders", "/?view=folders"),
            ("a folder", "/?view=folders&id=%d" % folder),
            ("a rating", "/?view=ratings&id=3"),
        ]
        for what, path in pages:
            driver.get(base + path)
            past = overflow()
            print("fit: %s reaches %d px past the window" % (what, past))
            check("fit: %s stays within the window" % what, past <= 0, "%d px past, %s" % (past, path))
        driver.get(base + "/search.tns?q=" + q(title))
        check("fit: the search lists the long title", driver.find_elements(By.PARTIAL_LINK_TEXT, title[:40]), "")
        os.makedirs(artefacts, exist_ok=True)
        driver.save_screenshot(os.path.join(artefacts, "long-search.png"))

        # The untagged file: its artist and album are the lists' unknown group.
        driver.get(base + "/item.tns?id=%d" % untagged)
        links = driver.find_elements(By.CSS_SELECTOR, "dl.facts dd a")
        names = [a.text for a in links]
        named = check("unknown: the item page names the untagged file's artist and album",
                      names == ["Unknown", "Unknown"], str(names))
        for n, (what, shows) in enumerate((("artist", "untagged"), ("album", "untagged")) if named else ()):
            driver.get(base + "/item.tns?id=%d" % untagged)
            driver.find_elements(By.CSS_SELECTOR, "dl.facts dd a")[n].click()
            wait(lambda: heading() == "Unknown", "unknown: the %s link opens the unknown group" % what)
            if what == "artist":
                driver.find_element(By.LINK_TEXT, "All tracks").click()
                wait(lambda: heading() == "All tracks", "unknown: the unknown artist's tracks")
            check("unknown: the %s's group lists the file" % what,
                  driver.find_elements(By.PARTIAL_LINK_TEXT, shows), driver.page_source[-600:])
        for view, word in (("filters", "filter"), ("folders", "folder"), ("ratings", "rating"),
                           ("artists", "artist"), ("albums", "artist")):
            driver.get(base + {"artists": "/?artist=Nobody%20Here",
                               "albums": "/?artist=Nobody%20Here&album=X"}.get(view, "/?view=%s&id=999999" % view))
            said = driver.find_elements(By.ID, "notfound")
            check("unknown: a %s the library does not hold is said to be not found (%s)" % (word, view),
                  heading() == "Not found" and said and word in said[0].text,
                  "%r %s" % (heading(), driver.page_source[-500:]))

        # Logins on: the login page goes back to the page asked for.
        db = sqlite3.connect(library)
        db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '1')")
        db.execute("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('ann', ?, 'Ann')",
                   (stored_password("s3cret word"),))
        db.commit()
        db.close()

        def log_in():
            driver.find_element(By.NAME, "login").send_keys("ann")
            driver.find_element(By.NAME, "password").send_keys("s3cret word")
            driver.find_element(By.CSS_SELECTOR, "form.login button").click()

        asked = base + "/item.tns?id=%d" % long_file
        driver.delete_all_cookies()
        driver.get(asked)
        check("login: a page asked for without a login shows the login page", heading() == "Log in", str(heading()))
        check("login: a first login says no session ended", not driver.find_elements(By.ID, "ended"), "")
        check("login: the login page fits the window", overflow() <= 0, str(overflow()))
        log_in()
        wait(lambda: driver.current_url == asked and heading() == title, "login: goes back to the page asked for")

        # The password changes (the same password, stored anew with a salt of its own): the session that logged in
        # with it ends.
        db = sqlite3.connect(library)
        db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'ann'",
                   (stored_password("s3cret word"),))
        db.commit()
        db.close()
        asked = base + "/search.tns?q=%s&after=i1%%3B&p=2" % q("lantern words")
        driver.get(asked)
        ended = driver.find_elements(By.ID, "ended")
        check("login: the page after the session ended says so",
              heading() == "Log in" and ended and "session has ended" in ended[0].text,
              "%r %s" % (heading(), driver.page_source[-800:]))
        log_in()
        wait(lambda: driver.current_url == asked and heading() == "Search",
             "login: goes back to the page asked for after the session ended, its query whole")
        # The logged-in browser fetches a track and a download; after the logout its cache holds neither.
        files = ["/track.mp3?id=%d" % untagged, "/download.tns?id=%d" % untagged]
        fetched = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(arguments[0].map(u => fetch(u).then(r => r.blob().then(b => r.status + ' ' + b.size))))"
            ".then(done, e => done(String(e)));", files)
        check("login: the logged-in browser gets the track and the download",
              isinstance(fetched, list) and all(f.startswith("200 ") and f != "200 0" for f in fetched), str(fetched))
        driver.find_element(By.LINK_TEXT, "Log out").click()
        wait(lambda: heading() == "Log in", "login: logged out")
        kept = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(arguments[0].map(u => fetch(u, {cache: 'only-if-cached', mode: 'same-origin'})"
            ".then(r => 'kept ' + r.status, e => 'not kept'))).then(done, e => done(String(e)));", files)
        print("login: after the logout the browser's cache holds %s" % kept)
        check("login: after a logout the browser keeps neither the track nor the download",
              kept == ["not kept", "not kept"], str(kept))
        check("login: a logout says no session ended", not driver.find_elements(By.ID, "ended"), "")
        # The browser kept no page that needs the login: Back asks the server again, which asks for a login.
        driver.back()
        wait(lambda: heading() == "Log in" and not driver.find_elements(By.LINK_TEXT, "Log out"),
             "login: Back after a logout shows the login page, not the page seen before")
        driver.forward()
        driver.get(base + "/")
        check("login: nor does the next page after a logout",
              heading() == "Log in" and not driver.find_elements(By.ID, "ended"), str(heading()))
    finally:
        if driver is not None:
            driver.quit()
        server.terminate()
        server.wait(timeout=60)

    # Where a login may go back to, through curl: only a path of this server.
    server, port = start_server(bin_dir, env, work, port)
    base = "http://127.0.0.1:%d" % port
    try:
        for back, goes in (("/search.tns?q=a%20b&p=2", "/search.tns?q=a%20b&p=2"), ("/", "/"),
                           ("//evil.example/x", None), ("http://evil.example/", None), ("/\\evil.example", None),
                           ("javascript:alert(1)", None), ("/x\r\nSet-Cookie: a=b", None), (" /x", None),
                           ("/\tx", None), ("evil.example", None), ("/" + "a" * 3000, None)):
            out = subprocess.run(
                ["curl", "-s", "-S", "--max-time", "60", "-D", "-", "--data-urlencode", "login=ann",
                 "--data-urlencode", "password=s3cret word", "--data-urlencode", "back=" + back,
                 base + "/login.tns"], stdout=subprocess.PIPE, check=True).stdout
            head, _, body = out.partition(b"\r\n\r\n")
            refresh = [line for line in head.split(b"\r\n") if line.lower().startswith(b"refresh:")]
            what = "back: a login with back=%r" % back[:40]
            check(what + " is let in", b"Logged in as ann" in body, body[-300:].decode(errors="replace"))
            if goes:
                check(what + " goes back there", refresh == [b"Refresh: 0; url=" + goes.encode()] and
                      b'id="go" href="' + goes.replace("&", "&amp;").encode() + b'"' in body, str(refresh))
            else:
                check(what + " goes to the front page only", not refresh and b'id="go" href="/"' in body,
                      "%s %s" % (refresh, body[-300:]))
    finally:
        server.terminate()
        server.wait(timeout=60)
    if failures:
        print("left for a look: " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    report(failures, "page browser test")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
