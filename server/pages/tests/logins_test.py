#!/usr/bin/python3
"""Logins against a real tnserver through Python sockets: the password checks of the whole server are bounded
(logins beyond the bound that would go ahead of no one are answered 503 with Retry-After at once, and the login
page is answered while the checks run), logins sent at once from one address after its delay get one check
between them, and while many addresses keep guessing and retry at once on every busy answer, the right
password from an address that has not failed gets in, also when it loaded the login page just before and asks
ten times from that one address; while guessers try from ever-new addresses, a browser
that has logged in before (its login cookie with it) gets in, though it too comes from an address never seen;
a flood of logins each showing its own spelling of one login cookie leaves a fresh address's login page
answered; a password changed by the server utility ends the sessions that logged in with the old one; a login
held back by its address's delay is shown the login form and how long to wait, answered 503 with Retry-After.

Usage: logins_test.py BIN_DIR"""
import base64
import hashlib
import itertools
import os
import re
import selectors
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

from site_support import Checks, new_site, report, start_server, stop

FREE_FAILURES = 5  # failed logins an address has before its delay starts
FIRST_DELAY = 1.0  # seconds


def stored_password(password, rounds):
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, rounds)
    return "$pbkdf2-sha256$%d$%s$%s" % (rounds, base64.b64encode(salt).decode(), base64.b64encode(digest).decode())


def login_request(login, password, cookie=None):
    body = urllib.parse.urlencode({"login": login, "password": password}).encode()
    return (b"POST /login.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            + (b"Cookie: TNS_LOGIN=%s\r\n" % cookie if cookie else b"")
            + b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body)) + body


def new_addresses():
    """A function giving, at each call from any thread, an address never given before (127.64.0.1 on)."""
    counter = itertools.count()
    lock = threading.Lock()

    def next_address():
        with lock:
            n = next(counter)
        return "127.%d.%d.%d" % (64 + n // 62500, 1 + n // 250 % 250, 1 + n % 250)

    return next_address


LOGIN_PAGE = b"GET /login.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def at_once(port, requests):
    """Sends every (source address, request) on its own connection before reading any answer; returns the
    answers in the order they were complete, each as (index of the request, answer bytes)."""
    # Closed however it ends: guessers that meet resets would otherwise leave their sockets to the collector and
    # run out of descriptors during a long flood.
    with selectors.DefaultSelector() as sel:
        sockets = []
        try:
            for i, (source, request) in enumerate(requests):
                s = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
                sockets.append(s)
                s.sendall(request)
                s.setblocking(False)
                sel.register(s, selectors.EVENT_READ, [i, b""])
            done = []
            deadline = time.monotonic() + 120
            while len(done) < len(requests) and time.monotonic() < deadline:
                for key, _ in sel.select(timeout=1):
                    piece = key.fileobj.recv(65536)
                    if piece:
                        key.data[1] += piece
                        continue
                    sel.unregister(key.fileobj)
                    done.append((key.data[0], key.data[1]))
            return done
        finally:
            for s in sockets:
                s.close()


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def one(port, source, request):
    return at_once(port, [(source, request)])[0][1]


def flood(port, sources, done, seen, checked=None):
    """Guessers of Ann's password, one for each of `sources` (each a function giving the address of its next
    attempt), again at once after every answer, until `done`; `seen` counts the answers by status, and
    `checked` (a list) gets how long each guess that was checked took."""
    lock = threading.Lock()

    def guess(source):
        while not done.is_set():
            started = time.monotonic()
            try:
                status = status_of(one(port, source(), login_request("ann", "guess")))
            except (OSError, IndexError):
                status = 0
            with lock:
                seen[status] = seen.get(status, 0) + 1
                if status == 200 and checked is not None:
                    checked.append(time.monotonic() - started)

    threads = [threading.Thread(target=guess, args=(source,), daemon=True) for source in sources]
    for t in threads:
        t.start()
    return threads


def flood_under_way(seen):
    """Waits until the first checks have ended: every guesser has been turned away or has failed by then."""
    deadline = time.monotonic() + 120
    while seen.get(200, 0) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)


def logins_during_flood(port, guessers, check):
    """Guessers from many addresses, and meanwhile logins with the right password one after another, each from
    an address that has not failed and loaded the login page just before, as a browser does: they get in at
    once (placed ahead of the guessers, which have failed or were never seen)."""
    done = threading.Event()
    seen = {}
    addresses = ["127.0.%d.%d" % (10 + n // 250, 1 + n % 250) for n in range(guessers)]
    threads = flood(port, [lambda a=a: a for a in addresses], done, seen)
    try:
        flood_under_way(seen)
        answers = []
        for n in range(5):
            one(port, "127.0.9.%d" % (n + 1), LOGIN_PAGE)
            answers.append(one(port, "127.0.9.%d" % (n + 1), login_request("ann", "ann's own")))
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    got_in = sum(b"Logged in as ann" in a for a in answers)
    print("%d guessers (answers: %s): %d of %d logins got in, answered %s"
          % (guessers, seen, got_in, len(answers), [status_of(a) for a in answers]))
    check("logins during a flood of %d guessers" % guessers, got_in >= len(answers) - 1,
          str([a[:200] for a in answers]))


def household_during_flood(port, guessers, check):
    """Guessers from many addresses never seen before, each asking again at once on every answer, and meanwhile a
    household's browser that has never failed, from its one address, ten times: it loads the login page, then
    logs in with the right password. Placed as well as the guessers that have not failed yet, it waits in the
    queue for a check ahead of those asking again and again (told to try again, it would only come back behind
    them): it gets in 8 of 10 times or more, each within four times as long as the guesses that were checked took
    (it waits for those under way, then has its own)."""
    done = threading.Event()
    seen, checked = {}, []
    addresses = ["127.0.%d.%d" % (110 + n // 250, 1 + n % 250) for n in range(guessers)]
    threads = flood(port, [lambda a=a: a for a in addresses], done, seen, checked)
    tries = []
    try:
        flood_under_way(seen)
        for _ in range(10):
            one(port, "127.0.100.1", LOGIN_PAGE)
            started = time.monotonic()
            answer = one(port, "127.0.100.1", login_request("ann", "ann's own"))
            tries.append((b"Logged in as ann" in answer, time.monotonic() - started, status_of(answer)))
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    checked.sort()
    bound = 4 * checked[len(checked) * 3 // 4] if checked else float("inf")
    got_in = sum(1 for ok, seconds, _ in tries if ok and seconds < bound)
    print("%d guessers asking again at once (answers: %s): the household's browser got in within %.1f s %d of %d "
          "times %s" % (guessers, seen, bound, got_in, len(tries), [(s, round(t, 2)) for _, t, s in tries]))
    check("a household's browser during a flood of guessers asking again", got_in >= 8, str(tries))


def known_browser_during_flood(port, guessers, check):
    """A browser logs in as Ann and is given a login cookie. Then guessers try Ann's password, each attempt from
    an address never seen before, so they all tie with the check under way; meanwhile that browser logs in
    again five times, each time from a new address too: with its cookie it goes ahead of every guess and gets
    in within 3 s (on a machine so loaded that a check takes longer than that, within four times as long as
    the guesses that were checked took: it waits for one under way, then has its own). A browser never seen
    before may be told to try again meanwhile."""
    answer = one(port, "127.0.8.1", login_request("ann", "ann's own"))
    cookie = re.search(rb"\r\nSet-Cookie: TNS_LOGIN=([^;\r\n]+)(;[^\r\n]*)", answer)
    check("a login gives its browser a login cookie",
          b"Logged in as ann" in answer and cookie and all(a in cookie.group(2).split(b"; ") for a in
                                                            (b"HttpOnly", b"SameSite=Strict", b"path=/")),
          answer[:600])
    if not cookie:
        return
    address = new_addresses()
    done = threading.Event()
    seen, checked = {}, []
    threads = flood(port, [address] * guessers, done, seen, checked)
    tries, strangers = [], []
    try:
        flood_under_way(seen)
        for _ in range(5):
            started = time.monotonic()
            answer = one(port, address(), login_request("ann", "ann's own", cookie.group(1)))
            tries.append((b"Logged in as ann" in answer, time.monotonic() - started, status_of(answer)))
            strangers.append(status_of(one(port, address(), login_request("ann", "ann's own"))))
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    checked.sort()
    bound = max(3.0, 4 * checked[len(checked) * 3 // 4]) if checked else 3.0
    got_in = sum(1 for ok, seconds, _ in tries if ok and seconds < bound)
    print("%d guessers from new addresses (answers: %s): the known browser got in within %.1f s %d of %d times %s; "
          "browsers never seen before answered %s" % (guessers, seen, bound, got_in, len(tries),
                                                       [(s, round(t, 2)) for _, t, s in tries], strangers))
    check("a known browser during a flood from new addresses", got_in >= 4, str(tries))


def login_cookie_of(answer):
    found = re.search(rb"\r\nSet-Cookie: TNS_LOGIN=([^;\r\n]+)", answer)
    return found.group(1) if found else None


def spellings_flood(port, check):
    """Bob logs in once and is given his login cookie. 70 other spellings of it (characters outside base64 after
    its mac) are shown at once with a wrong password, then 70 logins with his password at a time, each with its
    own spelling and sent again on every answer, from one address: a fresh address's login page is answered,
    told to try again at most 4 times of 40 (no spelling is vouched for, so the flood is one address's like any
    other and makes room)."""
    cookie = login_cookie_of(one(port, "127.0.12.1", login_request("bob", "bob's own")))
    if not check("bob is given a login cookie", cookie):
        return
    spellings = [cookie + b"~" * n for n in range(1, 71)]
    at_once(port, [("127.0.12.2", login_request("bob", "wrong", s)) for s in spellings])
    done = threading.Event()
    seen = {}
    lock = threading.Lock()

    def flooder(spelling):
        while not done.is_set():
            try:
                status = status_of(one(port, "127.0.12.3", login_request("bob", "bob's own", spelling)))
            except (OSError, IndexError):
                status = 0
            with lock:
                seen[status] = seen.get(status, 0) + 1

    threads = [threading.Thread(target=flooder, args=(s,), daemon=True) for s in spellings]
    for t in threads:
        t.start()
    statuses = []
    try:
        time.sleep(1)
        for _ in range(40):
            statuses.append(status_of(one(port, "127.0.12.4", LOGIN_PAGE)))
            time.sleep(0.05)
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    print("70 logins at a time, each with its own spelling of one cookie (answers: %s): the login page of a fresh "
          "address answered %s" % (seen, statuses))
    check("a fresh address's login page during a flood of spelled cookies",
          statuses.count(503) <= 4 and statuses.count(200) == len(statuses) - statuses.count(503), str(statuses))


def session_cookie_of(answer):
    found = re.search(rb"\r\nSet-Cookie: TNS_SESSIONID=([^;\r\n]+)", answer)
    return found.group(1) if found else None


def page_with(port, source, path, session):
    return one(port, source, b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\nCookie: TNS_SESSIONID=%s\r\n\r\n"
               % (path, session))


def login_page(answer):
    return status_of(answer) == 200 and b'<form class="login"' in answer and b"Logged in" not in answer


def library_page(answer):
    return status_of(answer) == 200 and b'<form class="login"' not in answer


def password_change(port, bin_dir, env, check):
    """Two browsers logged in, as admin and as bob; the server utility gives admin a new password: admin's
    browser is shown the login page on its next request, bob's keeps his pages; the new password gets in."""
    sessions = {}
    for source, login, password in (("127.0.15.1", "admin", "right one"), ("127.0.15.2", "bob", "bob's own")):
        answer = one(port, source, login_request(login, password))
        sessions[login] = session_cookie_of(answer)
        check("%s logs in" % login, b"Logged in as " + login.encode() in answer and sessions[login], answer[:800])
    if not all(sessions.values()):
        return
    for login, session in sessions.items():
        answer = page_with(port, "127.0.15.3", b"/", session)
        check("%s's session holds its pages" % login, library_page(answer), answer[:300])
    changed = subprocess.run([os.path.join(bin_dir, "tnsrvcfg"), "/setpassword", "admin"], input=b"a new one\n",
                             env=env, capture_output=True)
    check("tnsrvcfg /setpassword", changed.returncode == 0, changed.stderr)
    answer = page_with(port, "127.0.15.3", b"/", sessions["admin"])
    check("the old session's next page sends it to the login page",
          login_page(answer), answer[:300])
    answer = page_with(port, "127.0.15.3", b"/login.tns", sessions["admin"])
    check("the old session shows the login form", login_page(answer), answer[:300])
    answer = page_with(port, "127.0.15.3", b"/", sessions["bob"])
    check("another account's session keeps its pages", library_page(answer), answer[:300])
    answer = one(port, "127.0.15.4", login_request("admin", "a new one"))
    check("the new password gets in", b"Logged in as admin" in answer, answer[:300])


def held_back_login(port, check):
    """A login from an address in its delay is told so on the login page, its form with it, still answered 503
    with Retry-After; the login page, as every page, is kept by no browser."""
    source = "127.0.3.9"
    for _ in range(FREE_FAILURES):
        one(port, source, login_request("admin", "wrong"))
    # Each failure lengthens the delay: on a slow machine whose next login came after it, the one after does not.
    for _ in range(4):
        answer = one(port, source, login_request("admin", "wrong"))
        if status_of(answer) == 503:
            break
    head, _, body = answer.partition(b"\r\n\r\n")
    retry = re.search(rb"\r\nRetry-After: ([1-9][0-9]*)(\r\n|$)", head)
    check("a login held back by its delay: 503 with Retry-After", status_of(answer) == 503 and retry, head)
    # The plural follows the number.
    wait = retry and (b"1 second before" if retry.group(1) == b"1" else retry.group(1) + b" seconds before")
    check("a login held back by its delay is shown the form and how long to wait",
          b'<form class="login"' in body and retry and
          b"logins from this address must wait " + wait in body and b"is wrong" not in body,
          body[-800:])
    check("the login page is kept by no browser", re.search(rb"\r\nCache-Control: no-store(\r\n|$)", head), head)


def main(bin_dir):
    work, env, port = new_site(bin_dir, "tn-logins-")
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'", (stored_password("right one", 100000),))
    # Stored as the server stores a password: each check of it costs what a real one does.
    db.execute("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('ann', ?, 'Ann')",
               (stored_password("ann's own", 600000),))
    # Every page asks for a login, from this machine's addresses too.
    db.executemany("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES (?, ?)",
                   [("SERVERLOGIN", "1"), ("LOGIN_EXTONLY", "0")])
    db.execute("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('bob', ?, 'Bob')",
               (stored_password("bob's own", 20000),))
    # Each check of this login takes a while: long enough for every other answer to come first.
    db.execute("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES ('slow', ?, 'Slow')",
               (stored_password("slow one", 2000000),))
    db.commit()
    db.close()
    server, port = start_server(bin_dir, env, work, port)
    failures = Checks()
    check = failures.check
    try:
        # Many addresses try the slow login at once, then another address asks for the login page.
        guessers = ["127.0.1.%d" % n for n in range(1, 13)]
        answers = at_once(port, [(a, login_request("slow", "guess")) for a in guessers] + [("127.0.2.1", LOGIN_PAGE)])
        check("every request answered", len(answers) == len(guessers) + 1, str(len(answers)))
        order = [i for i, _ in answers]
        by_request = dict(answers)
        page = len(guessers)
        checked = [i for i in range(len(guessers)) if status_of(by_request.get(i, b"")) == 200]
        again = [i for i in range(len(guessers)) if status_of(by_request.get(i, b"")) == 503]
        print("%d logins at once: %d checked, %d told to try again; the login page answered %s of %d"
              % (len(guessers), len(checked), len(again), order.index(page) + 1 if page in order else "none",
                 len(answers)))
        check("login page", status_of(by_request.get(page, b"")) == 200 and b"<form" in by_request.get(page, b""))
        check("some checks ran", checked, str(order))
        check("the rest told to try again", len(checked) + len(again) == len(guessers) and again,
              str([(i, a[:12]) for i, a in answers]))
        check("try again after", all(re.search(rb"\r\nRetry-After: [1-9][0-9]*\r\n", by_request[i]) for i in again))
        check("no check waits for another", all(order.index(i) < order.index(c) for i in again for c in checked),
              str(order))
        check("the login page waits for no check", all(order.index(page) < order.index(c) for c in checked),
              str(order))

        # One address: its free failures one after another, then, once its delay has passed, eight guesses at
        # once: one of them is checked, so its delay grows by one step (to twice the first), and after that
        # the right password gets in. Those not checked are told to try again, never that they are wrong.
        for _ in range(FREE_FAILURES):
            answer = one(port, "127.0.3.1", login_request("admin", "wrong"))
            check("free failure", status_of(answer) == 200 and b"is wrong" in answer, answer[:200])
        held_back_login(port, check)
        time.sleep(FIRST_DELAY + 0.5)
        answers = at_once(port, [("127.0.3.1", login_request("admin", "guess"))] * 8)
        wrong = [a for _, a in answers if status_of(a) == 200 and b"is wrong" in a]
        waits = [a for _, a in answers if status_of(a) == 503 and re.search(rb"\r\nRetry-After: [1-9][0-9]*\r\n", a)]
        check("guesses at once: one checked, the others told to wait",
              len(wrong) <= 1 and len(wrong) + len(waits) == len(answers), str([a[:12] for _, a in answers]))
        time.sleep(2 * FIRST_DELAY + 0.5)
        answer = one(port, "127.0.3.1", login_request("admin", "right one"))
        check("one guess per delay", b"Logged in as admin" in answer, answer[:300])
        # Another address is not held back by that one's delay.
        answer = one(port, "127.0.3.2", login_request("admin", "right one"))
        check("another address", b"Logged in as admin" in answer, answer[:300])

        logins_during_flood(port, 60, check)
        household_during_flood(port, 60, check)
        known_browser_during_flood(port, 40, check)
        spellings_flood(port, check)
        password_change(port, bin_dir, env, check)
    finally:
        stop(server, work)
    report(failures, "logins test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
