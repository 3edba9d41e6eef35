#!/usr/bin/python3
"""A flood of complete 8 MB login forms against a real tnserver, from clients that reset their connection 50 ms
after sending: the server's resident memory stays within its request budget (plus the pages running on those
forms) and comes back near where it started once the flood ends, and a page asked for from another address
meanwhile is answered.

Usage: flood_test.py BIN_DIR [SECONDS]"""
import multiprocessing
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "tests"))
from site_support import curl, flood_login, free_port, report, rss_mib, start_server, stop  # noqa: E402

CLIENTS = 20


def main(bin_dir, seconds):
    work = tempfile.mkdtemp(prefix="tn-flood-")
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    # Under AddressSanitizer freed memory is held back for a while; a small hold keeps the figures the server's.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8:allocator_release_to_os_interval_ms=200"
    port = free_port(socket.SOCK_STREAM)
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port)], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    server, port = start_server(bin_dir, env, work, port)
    failures = []

    def check(what, condition, detail=""):
        if not condition:
            failures.append("%s %s" % (what, detail))

    try:
        base = "http://127.0.0.1:%d" % port
        status, _, body = curl(base + "/login.tns")
        check("login page before", status == 200 and b"<form" in body, str(status))
        time.sleep(1)
        start = rss_mib(server.pid)
        done = multiprocessing.Event()
        tried = multiprocessing.Value("i", 0)
        sent = multiprocessing.Value("i", 0)
        # Processes, not threads: each client sends at its own pace.
        clients = [multiprocessing.Process(target=flood_login, args=(port, done, tried, sent)) for _ in range(CLIENTS)]
        for t in clients:
            t.start()
        until = time.monotonic() + seconds
        peak = start
        answered = None
        asked = time.monotonic() + seconds / 2
        while time.monotonic() < until:
            peak = max(peak, rss_mib(server.pid))
            if answered is None and time.monotonic() >= asked:
                # Another address asks for a page in the middle of the flood.
                t0 = time.monotonic()
                out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                                      "--interface", "127.0.0.2", base + "/login.tns"],
                                     stdout=subprocess.PIPE, text=True)
                answered = (out.stdout, time.monotonic() - t0)
                peak = max(peak, rss_mib(server.pid))
            time.sleep(0.05)
        done.set()
        for t in clients:
            t.join()
        after = rss_mib(server.pid)
        settle = time.monotonic() + 30
        while time.monotonic() < settle and after > start + 64:
            time.sleep(0.5)
            after = rss_mib(server.pid)
        print("flood: %d forms of 8 MB tried, %d sent whole in %d s from %d clients; resident %.0f MiB before, %.0f MiB at peak, "
              "%.0f MiB after; a page meanwhile: %s in %.1f s" %
              (tried.value, sent.value, seconds, CLIENTS, start, peak, after, answered and answered[0],
               answered[1] if answered else -1))
        check("flood sent", tried.value >= CLIENTS and sent.value > 0, "%d %d" % (tried.value, sent.value))
        # The budget is 32 MB of requests; the pages decode the forms they run on. Without a bound the server
        # grows by a gigabyte and more in these seconds.
        check("peak memory", peak - start < 300, "%.0f MiB over %.0f" % (peak - start, start))
        check("memory after", after - start < 100, "%.0f MiB over %.0f" % (after - start, start))
        check("page during the flood", answered is not None and answered[0] == "200", str(answered))
        status, _, body = curl(base + "/login.tns")
        check("login page after", status == 200 and b"<form" in body, str(status))
        check("server still runs", server.poll() is None)
    finally:
        stop(server, work)
    report(failures, "flood test")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 12)
