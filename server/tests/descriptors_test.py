#!/usr/bin/python3
"""A real tnserver with few descriptors: idle connections held from a few addresses, more than its descriptors,
do not shut a new address out; it gets the login page while they are held. Under a soft limit below the hard
one the server first raises its own.

Usage: descriptors_test.py BIN_DIR"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import Checks, new_site, report, start_server, stop  # noqa: E402

HOLDERS = ["127.0.0.%d" % n for n in range(2, 6)]
HELD_EACH = 100  # 400 connections against 256 descriptors, each address under its own cap


def soft_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return -1


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def settled(pid):
    """The process's count of descriptors once it has stayed the same for half a second."""
    count, steady = -1, 0
    while steady < 5:
        time.sleep(0.1)
        now = open_descriptors(pid)
        steady, count = (steady + 1, count) if now == count else (0, now)
    return count


def login_page(port, source, timeout, path="/login.tns"):
    """The answer to a GET of the login page (or another) from `source`, or the error that ended it."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
            answer = b""
            while True:
                piece = s.recv(65536)
                if not piece:
                    return answer
                answer += piece
    except OSError as e:
        return "no answer: %s" % e


def run_case(bin_dir, soft, hard, failures):
    work, env, port = new_site(bin_dir, "tn-fds-")
    server, port = start_server(bin_dir, env, work, port, prefix=("prlimit", "--nofile=%d:%d" % (soft, hard)))
    check = failures.check
    case = "limit %d:%d:" % (soft, hard)
    held = []
    try:
        check(case + " soft limit raised to the hard one", soft_limit(server.pid) == hard, str(soft_limit(server.pid)))
        first = login_page(port, "127.0.0.1", 30)
        check(case + " login page before", isinstance(first, bytes) and b"<form" in first, repr(first)[:200])
        for source in HOLDERS:
            for _ in range(HELD_EACH):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind((source, 0))
                s.connect(("127.0.0.1", port))  # the kernel takes it even when the server cannot
                held.append(s)
        # The server takes what it can of them: its descriptors settle.
        count = settled(server.pid)
        check(case + " descriptors within the limit", count <= soft_limit(server.pid), str(count))
        # A new address while they are all held: well before the idle connections time out (60 s).
        started = time.monotonic()
        answer = login_page(port, "127.0.0.9", 10)
        took = time.monotonic() - started
        print("%s %d held connections, %d server descriptors; the new address's login page in %.2f s"
              % (case, len(held), count, took))
        check(case + " login page for a new address", isinstance(answer, bytes) and answer.startswith(b"HTTP/1.1 200")
              and b"<form" in answer, repr(answer)[:200])
    finally:
        for s in held:
            s.close()
        stop(server, work)


def main(bin_dir):
    failures = Checks()
    # A limit the server cannot raise, and one it can.
    for soft, hard in ((256, 256), (256, 4096)):
        run_case(bin_dir, soft, hard, failures)
    report(failures, "descriptors test")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
