"""Control-link flood benchmark: how long a real tnserver takes to answer a small static file, one request at a time
on fresh connections, with no flood, while processes of the server's own user send junk datagrams to its control
link as fast as it takes them, and (as root) while "nobody" tries the same. Goal: a median within 50 ms during
either flood. Run it pinned to two cores, e.g. taskset -c 0,1.

usage: /usr/bin/python3 bench/control/run.py BUILD_DIR [SECONDS] [FLOODERS]
BUILD_DIR needs bin/tnserver and bin/bench_http_settings (the target of bench/http)."""
import multiprocessing
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 6
flooders = int(sys.argv[3]) if len(sys.argv) > 3 else 3
JUNK = [b"junk", b"[?state]x", b"[>QUIT]", b"x" * 512, b""]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port):
    """Seconds to have /small.htm whole on a fresh connection; None when it failed."""
    t0 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(b"GET /small.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
    except OSError:
        return None
    return time.monotonic() - t0 if got.startswith(b"HTTP/1.1 200") and got.endswith(b"</p>\n") else None


def flood(path, until, as_nobody, counts):
    if as_nobody:
        os.setgroups([])
        os.setresgid(65534, 65534, 65534)
        os.setresuid(65534, 65534, 65534)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind("")
    sent = refused = 0
    n = 0
    while time.monotonic() < until:
        try:
            s.sendto(JUNK[n % len(JUNK)], path)
            sent += 1
        except OSError:
            refused += 1
        n += 1
    with counts.get_lock():
        counts[0] += sent
        counts[1] += refused


def measure(port, path, as_nobody=None):
    """Request times for `seconds`, with a flood by the owner (False), by nobody (True) or none (None)."""
    until = time.monotonic() + seconds
    counts = multiprocessing.Array("q", 2)
    procs = []
    if as_nobody is not None:
        procs = [multiprocessing.Process(target=flood, args=(path, until, as_nobody, counts))
                 for _ in range(flooders)]
        for p in procs:
            p.start()
        time.sleep(0.2)
    times, failed = [], 0
    while time.monotonic() < until:
        t = fetch(port)
        if t is None:
            failed += 1
        else:
            times.append(t)
        time.sleep(0.02)
    for p in procs:
        p.join()
    return times, failed, counts[0], counts[1]


def main():
    work = tempfile.mkdtemp(prefix="tn-control-bench-")
    os.chmod(work, 0o700)
    home = os.path.join(work, "home")
    os.makedirs(home, mode=0o700)
    main_path = os.path.join(work, "main")
    os.makedirs(os.path.join(main_path, "Server", "Scripts"))
    with open(os.path.join(main_path, "Server", "Scripts", "small.htm"), "wb") as f:
        f.write(b"<p>small</p>\n" * 150)
    env = dict(os.environ, TUNARO_HOME=home)
    port = free_port()
    subprocess.run([os.path.join(build, "bin", "bench_http_settings"), str(port), main_path], env=env, check=True)
    server = subprocess.Popen([os.path.join(build, "bin", "tnserver"), "/devmode"], env=env)
    path = os.path.join(home, "config", "tnserver.control")
    try:
        for _ in range(500):
            if fetch(port) is not None:
                break
            time.sleep(0.02)
        cases = [("no flood", None), ("owner's junk flood", False)]
        if os.geteuid() == 0:
            cases.append(("nobody's junk flood", True))
        for name, who in cases:
            times, failed, sent, refused = measure(port, path, who)
            ms = sorted(t * 1000 for t in times)
            print("%-20s %4d answers, %d failed; median %.2f ms, 90%% %.2f ms, max %.2f ms; datagrams sent %d, "
                  "refused %d" % (name, len(ms), failed, statistics.median(ms) if ms else -1,
                                  ms[int(len(ms) * 0.9)] if ms else -1, ms[-1] if ms else -1, sent, refused))
        print("server %s" % ("still runs" if server.poll() is None else "ENDED"))
    finally:
        server.terminate()
        server.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
