#!/usr/bin/python3
"""What a login's outcome and a login cookie count for, through a real tnserver on two cores (one password check
at a time) with real clients from 127.0.x.y addresses:

- own logins: from one address, rounds of four wrong guesses of admin's password, each followed by the
  guesser's own login (bob): his logins clear only his own failures, so admin's sixth guess and the right
  password after the rounds are held back (told to wait) until the address's delay has run, and then the right
  one gets in;
- old cookie: admin's browser keeps the login cookie it was given before the server utility changed admin's
  password; the owner logs in with the new one and is given a cookie of his own. Then, four times, while a
  stranger's slow check runs, the old cookie's browser posts a login (an empty password, or the old one) and
  50 ms later the owner logs in with his cookie: the owner gets in each time, and the old cookie's login is
  placed as a stranger's (told to try again, to make room for the owner's).

Usage: login_limits_test.py BIN_DIR"""
import os
import socket
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from dispatch_test import cpus  # noqa: E402
from fairness_test import read_all  # noqa: E402
from logins_test import login_cookie_of, login_request, one, status_of, stored_password  # noqa: E402
from site_support import Checks, new_site, report, start_server, stop  # noqa: E402

ADMIN_OLD, ADMIN_NEW = "the first one", "the second one"
FIRST_DELAY = 1.0  # seconds an address waits after its free failures


def send(port, source, request):
    s = socket.create_connection(("127.0.0.1", port), timeout=120, source_address=(source, 0))
    s.sendall(request)
    return s


def logged_in(answer, login):
    return b"Logged in as " + login.encode() in answer


def own_logins(port, check):
    """The rounds run from a new address each try; a try is judged only when everything after the fifth guess
    took less than the first delay (a machine too loaded to do that may let the delay pass between attempts)."""
    for attempt in range(1, 4):
        address = "127.0.20.%d" % attempt
        since_fifth, seen = None, []
        for round in range(4):
            for n in range(4):
                answer = one(port, address, login_request("admin", "guess %d.%d" % (round, n)))
                seen.append(status_of(answer))
                if round == 1 and n == 0:
                    since_fifth = time.monotonic()
            seen.append(logged_in(one(port, address, login_request("bob", "bob's own")), "bob"))
        answer = one(port, address, login_request("admin", ADMIN_OLD))
        took = time.monotonic() - since_fifth
        print("own logins between guesses, try %d: %s; the right password %s, %.2f s after the fifth guess"
              % (attempt, seen, "got in" if logged_in(answer, "admin") else "held back", took))
        if took >= 0.9 * FIRST_DELAY:
            continue
        check("bob's first login, before the address's delay", seen[4] is True, str(seen))
        check("the right password after 16 guesses and bob's logins waits", status_of(answer) == 503 and
              not logged_in(answer, "admin"), answer[:300])
        time.sleep(FIRST_DELAY + 0.5)
        answer = one(port, address, login_request("admin", ADMIN_OLD))
        check("the right password once the delay has run", logged_in(answer, "admin"), answer[:300])
        return
    print("own logins between guesses: not judged, every try too slow")


def old_cookie(port, bin_dir, env, check):
    answer = one(port, "127.0.30.1", login_request("admin", ADMIN_OLD))
    old = login_cookie_of(answer)
    if not check("admin's browser is given a login cookie", logged_in(answer, "admin") and old, answer[:300]):
        return
    changed = subprocess.run([os.path.join(bin_dir, "tnsrvcfg"), "/setpassword", "admin"],
                             input=ADMIN_NEW.encode() + b"\n", env=env, capture_output=True)
    if not check("tnsrvcfg /setpassword", changed.returncode == 0, changed.stderr):
        return
    owner = "127.0.30.2"
    answer = one(port, owner, login_request("admin", ADMIN_NEW))
    mine = login_cookie_of(answer)
    if not check("the owner logs in with the new password", logged_in(answer, "admin") and mine, answer[:300]):
        return
    owners, olds = [], []
    for round in range(4):
        slow = send(port, "127.0.31.%d" % (round + 1), login_request("slow", "guess"))
        time.sleep(0.15)
        holder = send(port, "127.0.32.%d" % (round + 1), login_request("admin", ADMIN_OLD if round % 2 else "", old))
        time.sleep(0.05)
        answer = one(port, owner, login_request("admin", ADMIN_NEW, mine))
        owners.append("got in" if logged_in(answer, "admin") else status_of(answer))
        mine = login_cookie_of(answer) or mine
        held = read_all(holder)
        olds.append(("got in" if logged_in(held, "admin") else status_of(held)))
        read_all(slow)
    print("the owner beside the old cookie's logins: got in %s; the old cookie's logins answered %s" % (owners, olds))
    check("the owner gets in beside the old cookie's logins", owners == ["got in"] * 4, str(owners))
    check("the old cookie's logins are placed as a stranger's", "got in" not in olds and olds.count(503) >= 3,
          str(olds))


def main(bin_dir):
    work, env, port = new_site(bin_dir, "tn-login-limits-")
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'", (stored_password(ADMIN_OLD, 1000),))
    db.executemany("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES (?, ?, ?)",
                   [("bob", stored_password("bob's own", 1000), "Bob"),
                    # Each check of this login takes a while: the owner's login comes while one runs.
                    ("slow", stored_password("slow one", 1500000), "Slow")])
    db.executemany("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES (?, ?)",
                   [("SERVERLOGIN", "1"), ("LOGIN_EXTONLY", "0")])
    db.commit()
    db.close()
    server, port = start_server(bin_dir, env, work, port, prefix=cpus(2))
    failures = Checks()
    try:
        own_logins(port, failures.check)
        old_cookie(port, bin_dir, env, failures.check)
    finally:
        stop(server, work)
    report(failures, "login limits test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
