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
  placed as a stranger's (told to try again, or checked after the owner's);
- told: a login not checked (its address's delay runs, or its address has one under way) is told to wait (503
  with Retry-After), never that its password is wrong: after six typos, admin's, his cookie's and bob's right
  logins; four right logins at once from one address;
- accounts: another account's logins with its own cookie, again and again from three addresses, leave the owner
  with his cookie getting in 8 of 10 times or more, each within a few checks' time;
- dropped: a logged-in browser's 40 page requests closed (FIN or reset) at once leave it logged in and its
  cookie vouching;
- reset: wrong guesses whose clients reset (SO_LINGER 0) while the hash runs count as kept-open ones, and a
  reset guess of the right password leaves the next answer what a wrong one leaves;
- holder: the holder of an ordinary account logs in again and again with its right password and its login
  cookie over two connections, and meanwhile four fresh browsers (each loaded the login page, none failed) log in
  as admin, each trying once a second: all four get in within eight tries;
- fresh: guessers from ever-new addresses never seen before, and meanwhile browsers that loaded the login page
  log in, trying once a second: each gets in within eight tries;
- transfer: a site page that checks a login and then sends a file outside the web root and the watched
  folders, posted eight times with a wrong password: each answer is "not found", none the file, also once the
  login is held back by its address's delay;
- private: a logged-in browser's track (/track.mp3?id=N) and download (/download.tns?id=N) are sent with
  Cache-Control: private, no-store; a static file of the web root is sent without;
- held: another program holds the library's readers out for 15 s, first from before the server's first page
  (its page threads cannot open the library), then once both threads have it open: a logged-in browser's page
  is answered busy and its session kept, the login page does not say admin has no password, a login is neither
  wrong nor a script error; afterwards logins get in (the threads open the library then), the browser is
  logged in and its cookie vouches.

Usage: login_limits_test.py BIN_DIR [CASE...]"""
import os
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from dispatch_test import cpus  # noqa: E402
from fairness_test import read_all  # noqa: E402
from sharing_test import check_now  # noqa: E402
from logins_test import (at_once, flood, login_cookie_of, login_request, new_addresses, one, status_of,  # noqa: E402
                         stored_password)
from site_support import Checks, new_site, report, server_log, start_server, stop, tone  # noqa: E402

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
    owners, olds, order = [], [], []
    for round in range(4):
        slow = send(port, "127.0.31.%d" % (round + 1), login_request("slow", "guess"))
        time.sleep(0.15)
        holder = send(port, "127.0.32.%d" % (round + 1), login_request("admin", ADMIN_OLD if round % 2 else "", old))
        held = {}
        reader = threading.Thread(target=lambda: held.update(answer=read_all(holder), at=time.monotonic()))
        reader.start()
        time.sleep(0.05)
        answer = one(port, owner, login_request("admin", ADMIN_NEW, mine))
        owner_at = time.monotonic()
        owners.append("got in" if logged_in(answer, "admin") else status_of(answer))
        mine = login_cookie_of(answer) or mine
        reader.join(timeout=120)
        olds.append(("got in" if logged_in(held.get("answer", b""), "admin") else status_of(held.get("answer", b""))))
        # A stranger's login (told to wait, or checked after the owner's) is not answered well before the owner's,
        # as a vouched one would be (the owner's check, of a password the server utility stored, takes a while).
        order.append(status_of(held.get("answer", b"")) == 503 or held.get("at", 0) > owner_at - 0.1)
        read_all(slow)
    print("the owner beside the old cookie's logins: got in %s; the old cookie's logins answered %s, after the "
          "owner's or told to wait %s" % (owners, olds, order))
    check("the owner gets in beside the old cookie's logins", owners == ["got in"] * 4, str(owners))
    check("the old cookie's logins are placed as a stranger's", "got in" not in olds and all(order), str(olds))


def in_background(fn, *args):
    """Runs fn(*args) on a thread; join() the thread, then read .result (and .at, when it ended)."""
    t = threading.Thread(target=lambda: setattr(t, "result", fn(*args)) or setattr(t, "at", time.monotonic()),
                         daemon=True)
    t.start()
    return t


def wrong(answer):
    return b"is wrong" in answer


def told_to_wait(answer):
    return status_of(answer) == 503 and re.search(rb"\r\nRetry-After: [1-9][0-9]*\r\n", answer) is not None


def session_of(answer):
    found = re.search(rb"\r\nSet-Cookie: TNS_SESSIONID=([^;\r\n]+)", answer)
    return found.group(1) if found else None


def page_request(path, session=None, cookie=None):
    cookies = ([b"TNS_SESSIONID=" + session] if session else []) + ([b"TNS_LOGIN=" + cookie] if cookie else [])
    return (b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % path.encode()
            + (b"Cookie: " + b"; ".join(cookies) + b"\r\n" if cookies else b"") + b"\r\n")


def logged_in_page(answer):
    return status_of(answer) == 200 and b'<form class="login"' not in answer


def vouches(port, cookie, owner, stranger):
    """Whether `cookie` still places admin's login first: beside a stranger's slow check under way and another
    stranger's login waiting for its turn, the owner's login with it gets in (a stranger would be told to wait)."""
    slow = send(port, stranger + "1", login_request("slow", "guess"))
    time.sleep(0.3)
    waiting = send(port, stranger + "2", login_request("bob", "bob's own"))
    time.sleep(0.1)
    answer = one(port, owner, login_request("admin", ADMIN_OLD, cookie))
    others = [read_all(waiting), read_all(slow)]
    print("beside a stranger's check and another's waiting login, the owner's vouched login answered %s (the others "
          "%s)" % (status_of(answer), [status_of(a) for a in others]))
    return logged_in(answer, "admin")


def told(port, check):
    """Logins not checked are told to wait, never that they are wrong: after six typos from one address, admin's
    right login, his cookie's, and bob's 1.5 s later; four right logins at once from one household address."""
    cookie = login_cookie_of(one(port, "127.0.50.9", login_request("admin", ADMIN_OLD)))
    address = "127.0.50.1"
    for n in range(6):
        one(port, address, login_request("amdin", "typo %d" % n))
    answers = [one(port, address, login_request("admin", ADMIN_OLD)),
               one(port, address, login_request("admin", ADMIN_OLD, cookie))]
    time.sleep(1.5)
    answers.append(one(port, address, login_request("bob", "bob's own")))
    print("after six typos: admin's, his cookie's and bob's logins answered %s"
          % [("got in" if b"Logged in as" in a else status_of(a), wrong(a)) for a in answers])
    check("after six typos no right login is told it is wrong",
          all(not wrong(a) and (b"Logged in as" in a or told_to_wait(a)) for a in answers),
          str([a[:300] for a in answers]))
    household = [("127.0.51.1", login_request(login, password)) for login, password in
                 (("admin", ADMIN_OLD), ("bob", "bob's own"), ("guest", "guest's own"), ("admin", ADMIN_OLD))]
    answers = [a for _, a in at_once(port, household)]
    print("four right logins at once from one address: %s"
          % [("got in" if b"Logged in as" in a else status_of(a), wrong(a)) for a in answers])
    check("four right logins at once: each gets in or is told to wait",
          len(answers) == 4 and all(not wrong(a) and (b"Logged in as" in a or told_to_wait(a)) for a in answers),
          str([a[:300] for a in answers]))


def accounts(port, check):
    """Another account's vouched logins, again and again from three addresses, leave the owner's vouched login
    its turn: he gets in 8 of 10 times or more, each within a few checks' time."""
    here = check_now(600000)
    started = time.monotonic()
    guest = login_cookie_of(one(port, "127.0.41.1", login_request("guest", "guest's own")))
    check_time = time.monotonic() - started
    mine = login_cookie_of(one(port, "127.0.40.1", login_request("admin", ADMIN_OLD)))
    if not check("both accounts are given login cookies", guest and mine):
        return
    done = threading.Event()
    seen = {}

    def flooder(source):
        while not done.is_set():
            status = status_of(one(port, source, login_request("guest", "guest's own", guest)))
            seen[status] = seen.get(status, 0) + 1

    threads = [threading.Thread(target=flooder, args=("127.0.42.%d" % n,), daemon=True) for n in (1, 2, 3)]
    for t in threads:
        t.start()
    tries = []
    try:
        time.sleep(2 * check_time)
        for _ in range(10):
            # A loaded machine slows the server's checks as much as this one: the bound follows a check's time now.
            bound = (4 * check_time + 1) * max(1.0, check_now(600000) / here)
            started = time.monotonic()
            answer = one(port, "127.0.40.1", login_request("admin", ADMIN_OLD, mine))
            took = time.monotonic() - started
            tries.append((logged_in(answer, "admin") and took < bound, round(took, 2), round(bound, 2),
                          status_of(answer)))
            mine = login_cookie_of(answer) or mine
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    print("the owner beside another account's vouched logins (answered %s; a check takes %.2f s): %s"
          % (seen, check_time, tries))
    check("the owner gets in 8 of 10 times within four checks' time and a second",
          sum(1 for ok, _, _, _ in tries if ok) >= 8, str(tries))


def fresh_browser(port, source, password, tries=8):
    """A browser that loads the login page, then logs in as admin until it gets in, once a second, at most
    `tries` times; returns the statuses it was answered, "in" for the login that got in."""
    one(port, source, page_request("/login.tns"))
    seen = []
    for n in range(tries):
        if n:
            time.sleep(1)
        answer = one(port, source, login_request("admin", password))
        seen.append("in" if logged_in(answer, "admin") else status_of(answer))
        if seen[-1] == "in":
            break
    return seen


def holder(port, check):
    """One account's vouched logins, again and again over two connections, hold one check place between them:
    four fresh browsers logging in meanwhile, once a second each, all get in within eight tries."""
    cookie = login_cookie_of(one(port, "127.0.90.1", login_request("guest", "guest's own")))
    if not check("the holder is given a login cookie", cookie):
        return
    done = threading.Event()
    seen = {}

    def logins():
        while not done.is_set():
            answer = one(port, "127.0.90.1", login_request("guest", "guest's own", cookie))
            status = "in" if logged_in(answer, "guest") else status_of(answer)
            seen[status] = seen.get(status, 0) + 1

    threads = [threading.Thread(target=logins, daemon=True) for _ in range(2)]
    for t in threads:
        t.start()
    try:
        time.sleep(1)
        browsers = [in_background(fresh_browser, port, "127.0.91.%d" % (n + 1), ADMIN_OLD) for n in range(4)]
        for t in browsers:
            t.join(timeout=300)
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    answered = [getattr(t, "result", None) for t in browsers]
    print("four fresh browsers beside one account's logins over two connections (answered %s): %s" % (seen, answered))
    check("the holder's logins get in meanwhile", seen.get("in", 0) >= 2, str(seen))
    check("four fresh browsers beside the holder get in within eight tries",
          all(a and a[-1] == "in" for a in answered), str(answered))


def fresh(port, check):
    """Guessers from ever-new addresses the server has never seen: browsers that loaded the login page are
    placed ahead of them, and get in within eight tries, once a second."""
    done = threading.Event()
    seen = {}
    threads = flood(port, [new_addresses()] * 8, done, seen)
    answered = []
    try:
        time.sleep(2)
        for n in range(3):
            answered.append(fresh_browser(port, "127.0.92.%d" % (n + 1), ADMIN_OLD))
    finally:
        done.set()
        for t in threads:
            t.join(timeout=120)
    print("browsers that loaded the login page beside guessers from new addresses (answered %s): %s"
          % (seen, answered))
    check("the guessers were checked meanwhile", seen.get(200, 0) >= 2, str(seen))
    check("browsers that loaded the login page get in within eight tries beside guessers from new addresses",
          all(a[-1] == "in" for a in answered), str(answered))


SEND_FILE = b"""<%
ok = TnS.Users.Validate(Request.Form("login"), Request.Form("password"))
Response.RedirectTo Request.Form("file")
%>"""
SECRET = b"PRIVATE-BYTES-OF-THIS-USER"


def transfer(port, work, check):
    """A page that checks a login, then sends a file outside the web root and the watched folders: every answer
    is "not found", the wrong passwords counted and the login held back from the sixth on alike."""
    secret = os.path.join(work, "private.txt")
    with open(secret, "wb") as f:
        f.write(SECRET)
    body = urllib.parse.urlencode({"login": "admin", "password": "wrong", "file": secret}).encode()
    request = (b"POST /sendfile.tns HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    answers = [one(port, "127.0.93.1", request) for _ in range(8)]
    print("a page sending a private file after a wrong login, eight times: %s"
          % [(status_of(a), SECRET in a) for a in answers])
    check("the page's file is refused whatever the login's outcome",
          all(status_of(a) == 404 and SECRET not in a for a in answers), str([a[:200] for a in answers]))


def private(port, library, check):
    """A track and a download for a logged-in browser are kept by no browser; a static file stays as it was."""
    answer = one(port, "127.0.94.1", login_request("admin", ADMIN_OLD))
    session = session_of(answer)
    if not check("admin logs in for the files", session, answer[:300]):
        return
    db = sqlite3.connect(library)
    track = db.execute("SELECT ID FROM FILES ORDER BY ID LIMIT 1").fetchone()[0]
    db.close()
    for path in ("/track.mp3?id=%d" % track, "/download.tns?id=%d" % track):
        answer = one(port, "127.0.94.1", page_request(path, session))
        head = answer.partition(b"\r\n\r\n")[0]
        print("%s: %s, %s" % (path, status_of(answer), re.findall(rb"\r\nCache-Control: [^\r]*", head)))
        check("%s is sent to the logged-in browser" % path, status_of(answer) == 200 and
              b"audio/" in head, head)
        check("%s is kept by no browser" % path,
              re.findall(rb"\r\nCache-Control: [^\r]*", head) == [b"\r\nCache-Control: private, no-store"], head)
    answer = one(port, "127.0.94.2", page_request("/style.css"))
    head = answer.partition(b"\r\n\r\n")[0]
    check("a static file is sent as before, with no Cache-Control",
          status_of(answer) == 200 and b"Cache-Control" not in head and b"Last-Modified" in head, head)


def dropped(port, check):
    """A logged-in browser's page requests closed at once after they are sent (with a FIN, and with a reset)
    leave it logged in and its login cookie vouching."""
    answer = one(port, "127.0.60.1", login_request("admin", ADMIN_OLD))
    session, cookie = session_of(answer), login_cookie_of(answer)
    if not check("admin logs in", session and cookie, answer[:300]):
        return
    for n in range(40):
        s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=("127.0.60.1", 0))
        s.sendall(page_request("/", session, cookie))
        if n % 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        time.sleep(0.02)
    time.sleep(0.5)
    answer = one(port, "127.0.60.1", page_request("/", session, cookie))
    print("after 40 dropped requests: the session's page %s" % ("shows the library" if logged_in_page(answer)
                                                              else "asks for a login"))
    check("40 dropped requests leave the browser logged in", logged_in_page(answer), answer[:300])
    check("40 dropped requests leave its cookie vouching", vouches(port, cookie, "127.0.60.1", "127.0.61."))


def cpu_seconds(pid):
    """The processor time the process has taken so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reset_while_hashed(port, pid, source, request, check_cpu):
    """Sends the login, and resets its connection (SO_LINGER 0) once the server has spent half the processor time
    a check takes (`check_cpu`) on it: its password is being hashed then."""
    before = cpu_seconds(pid)
    s = send(port, source, request)
    deadline = time.monotonic() + 120
    while cpu_seconds(pid) < before + check_cpu / 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def reset(port, pid, check):
    """A password compared is a guess counted, whatever the client does after: from one address, guesses of
    guest's password (stored as the server stores one) whose clients reset while the hash runs count as guesses
    kept open do, so after the free failures the address's next login is told to wait. With four failures
    standing, a reset guess of the right password leaves that next answer what a wrong one leaves (the login
    itself is the only answer that tells them apart). After each guess another address's login (bob's), which
    waits in the queue for the one check place, shows the check has ended."""
    # What a check takes, once each page thread has had its first page (which opens the library).
    check_cpu = None
    for n in range(3):
        before = cpu_seconds(pid)
        one(port, "127.0.82.%d" % (n + 1), login_request("guest", "guess"))
        check_cpu = min(check_cpu or 1e9, cpu_seconds(pid) - before)
    cases = (("five wrong guesses, each reset", [("guess", True)] * 5),
             ("four wrong guesses kept open, then the right password reset",
              [("guess", False)] * 4 + [("guest's own", True)]))
    for n, (what, guesses) in enumerate(cases):
        address = "127.0.80.%d" % (n + 1)
        for k, (password, resets) in enumerate(guesses):
            if resets:
                reset_while_hashed(port, pid, address, login_request("guest", password), check_cpu)
            else:
                one(port, address, login_request("guest", password))
            since_check = time.monotonic()
            one(port, "127.0.81.%d" % (10 * n + k + 1), login_request("bob", "bob's own"))
        took = time.monotonic() - since_check
        answer = one(port, address, login_request("guest", "guess"))
        print("%s: the next login answered %s%s, asked %.2f s after the last check ended"
              % (what, status_of(answer), ", wrong" if wrong(answer) else "", took))
        check("%s: the next login is not told it is wrong" % what, not wrong(answer), answer[:300])
        # A machine too loaded to ask within the first delay may see it run out: then only the above is judged.
        if took < 0.9 * FIRST_DELAY:
            check("%s: the next login is told to wait" % what, told_to_wait(answer), answer[:300])


HOLD = """import fcntl, os, sqlite3, sys, time
# The library open as another program has it, which makes its shared memory when no one else has.
library = sqlite3.connect(sys.argv[1])
library.execute("SELECT count(*) FROM RUSERS").fetchall()
fd = os.open(sys.argv[1] + "-shm", os.O_RDWR)
# Every reader's lock of the write-ahead log's shared memory, as another program would hold it.
while True:
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 5, 123, os.SEEK_SET)
        break
    except OSError:
        time.sleep(0.001)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""


def hold(work):
    """Another program holding the readers' lock of the library's shared memory for 15 s, longer than a read
    waits; None when it could not take it."""
    holder = subprocess.Popen([sys.executable, "-c", HOLD, os.path.join(work, "data", "data.tnd"), "15"],
                              stdout=subprocess.PIPE)
    if holder.stdout.readline().strip() == b"held":
        return holder
    holder.kill()
    holder.wait(timeout=60)
    return None


def logins_told(answers):
    """Right logins of admin are each let in or told to wait: none is wrong, a script error or told admin has no
    password."""
    return all(not wrong(a) and b"no password yet" not in a and (told_to_wait(a) or logged_in(a, "admin"))
               for a in answers)


def held(port, work, check):
    """Another program holds the library's readers out, first from before the server's first page, then once
    both page threads have the library open: a logged-in browser's page is answered busy and its session kept,
    the login page does not say admin has no password, a right login is not told it is wrong nor answered 500;
    afterwards logins get in, the browser is logged in and its login cookie vouches."""
    holder = hold(work)
    if not check("the library's readers are held before the first page", holder):
        return
    try:
        # Two logins and the login page at once: both threads' first pages come while it is held.
        answers = dict(at_once(port, [("127.0.74.1", login_request("admin", ADMIN_OLD)),
                                      ("127.0.74.2", login_request("admin", ADMIN_OLD)),
                                      ("127.0.74.3", page_request("/login.tns"))]))
        print("held from before the first page: the logins answered %s, the login page %s"
              % ([status_of(answers.get(n, b"")) for n in (0, 1)], status_of(answers.get(2, b""))))
        check("held from before the first page: right logins are told to wait",
              logins_told([answers.get(0, b""), answers.get(1, b"")]),
              str([answers.get(n, b"")[:300] for n in (0, 1)]))
        check("held from before the first page: the login page does not say admin has no password",
              b"no password yet" not in answers.get(2, b"") and status_of(answers.get(2, b"")) in (200, 503),
              answers.get(2, b"")[:300])
    finally:
        holder.wait(timeout=60)
    # Both threads, whichever met the hold, read the library once it is free.
    answers = [a for _, a in at_once(port, [("127.0.74.%d" % n, login_request("admin", ADMIN_OLD))
                                            for n in (4, 5)])]
    check("after the first hold, logins are not wrong", len(answers) == 2 and logins_told(answers),
          str([a[:300] for a in answers]))
    answer = one(port, "127.0.70.1", login_request("admin", ADMIN_OLD))
    session, cookie = session_of(answer), login_cookie_of(answer)
    if not check("admin logs in after the first hold", session and cookie, answer[:300]):
        return
    # Both page threads have met the library before it is held.
    at_once(port, [("127.0.70.%d" % n, page_request("/login.tns")) for n in (2, 3, 4, 5)])
    holder = hold(work)
    try:
        if not check("the library's readers are held", holder):
            return
        asked = [in_background(one, port, "127.0.70.1", page_request("/", session, cookie)),
                 in_background(one, port, "127.0.71.1", page_request("/login.tns")),
                 in_background(one, port, "127.0.72.1", login_request("admin", ADMIN_OLD))]
        for t in asked:
            t.join(timeout=120)
        page, form, login = (getattr(t, "result", b"") for t in asked)
        print("while the library is held: the session's page %s, the login page %s, a login %s"
              % (status_of(page), status_of(form), status_of(login)))
        check("the session's page is answered busy or shown", told_to_wait(page) or logged_in_page(page), page[:300])
        check("the login page does not say admin has no password", b"no password yet" not in form and
              status_of(form) in (200, 503), form[:300])
        check("a login is neither wrong nor a script error", logins_told([login]), login[:300])
    finally:
        if holder:
            holder.wait(timeout=60)
    answer = one(port, "127.0.70.1", page_request("/", session, cookie))
    check("after the hold the browser is logged in", logged_in_page(answer), answer[:300])
    check("after the hold its cookie vouches", vouches(port, cookie, "127.0.70.1", "127.0.73."),
          server_log(work)[-3000:])


CASES = ("held", "own", "told", "accounts", "holder", "fresh", "transfer", "private", "dropped", "reset", "oldcookie")


def with_page(bin_dir, work, name, text):
    """A copy of the server in `work` whose web root (its own, beside it) also has the page `name`; returns the
    copy's program folder."""
    own = os.path.join(work, "program")
    shutil.copytree(os.path.join(bin_dir, "..", "share"), os.path.join(own, "share"))
    os.makedirs(os.path.join(own, "bin"))
    for program in ("tnserver", "tnpagesite"):
        shutil.copy2(os.path.join(bin_dir, program), os.path.join(own, "bin", program))
    with open(os.path.join(own, "share", "tunaro", "Server", "Scripts", name), "wb") as f:
        f.write(text)
    return os.path.join(own, "bin")


def main(bin_dir, cases):
    work, env, port = new_site(bin_dir, "tn-login-limits-", lambda music: tone(os.path.join(music, "song.wav"), 4000))
    db = sqlite3.connect(os.path.join(work, "data", "data.tnd"))
    db.execute("UPDATE RUSERS SET PASSW = ? WHERE LOGIN = 'admin'", (stored_password(ADMIN_OLD, 1000),))
    db.executemany("INSERT INTO RUSERS (LOGIN, PASSW, NAME) VALUES (?, ?, ?)",
                   [("bob", stored_password("bob's own", 1000), "Bob"),
                    # An ordinary account, its password stored as the server stores one.
                    ("guest", stored_password("guest's own", 600000), "Guest"),
                    # Each check of this login takes a while: the owner's login comes while one runs.
                    ("slow", stored_password("slow one", 1500000), "Slow")])
    db.executemany("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES (?, ?)",
                   [("SERVERLOGIN", "1"), ("LOGIN_EXTONLY", "0")])
    db.commit()
    db.close()
    server, port = start_server(with_page(bin_dir, work, "sendfile.tns", SEND_FILE), env, work, port,
                                prefix=cpus(2))
    failures = Checks()
    try:
        # First: its first hold starts before the server's first page.
        if "held" in cases:
            held(port, work, failures.check)
        if "own" in cases:
            own_logins(port, failures.check)
        if "told" in cases:
            told(port, failures.check)
        if "accounts" in cases:
            accounts(port, failures.check)
        if "holder" in cases:
            holder(port, failures.check)
        if "fresh" in cases:
            fresh(port, failures.check)
        if "transfer" in cases:
            transfer(port, work, failures.check)
        if "private" in cases:
            private(port, os.path.join(work, "data", "data.tnd"), failures.check)
        if "dropped" in cases:
            dropped(port, failures.check)
        if "reset" in cases:
            reset(port, server.pid, failures.check)
        # Last: it changes admin's password.
        if "oldcookie" in cases:
            old_cookie(port, bin_dir, env, failures.check)
    finally:
        stop(server, work)
    report(failures, "login limits test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), sys.argv[2:] or CASES)
