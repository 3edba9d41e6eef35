"""Web server benchmark: wrk on loopback against tnserver and nginx (one process, same files, keep-alive,
access log on for both) in the same run.

usage: /usr/bin/python3 bench/http/run.py BUILD_DIR [WORK_DIR] [SECONDS] [ROUNDS]

Cases: a 2 KB page, the same page gzipped (a ready copy for both), a 64 KiB range of a 200 MB file, the whole
200 MB file; memory of 1,000 idle connections; a 2 KB page while 200 slow clients send one header byte a
second. HTTP_BENCH_CASES="small gzip range whole idle slow" picks cases. Each case runs ROUNDS times per server, alternating, and keeps the best. Prints each server's
figures and ours/nginx ratios."""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

build = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/http-bench")
seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
BIG = 200 * 1024 * 1024


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port):
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    sys.exit("server on port %d did not come up" % port)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def unit_value(text):
    m = re.match(r"([\d.]+)([KMG]?B)?", text)
    scale = {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3, None: 1}[m.group(2)]
    return float(m.group(1)) * scale


def wrk(port, path, connections=64, headers=(), duration=None):
    cmd = ["wrk", "-t2", "-c%d" % connections, "-d%ds" % (duration or seconds), "--timeout", "30s"]
    for h in headers:
        cmd += ["-H", h]
    out = subprocess.run(cmd + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True,
                         check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    transfer = unit_value(re.search(r"Transfer/sec:\s+(\S+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return {"rps": rps, "bytes_per_sec": transfer, "non2xx": int(errors.group(1)) if errors else 0,
            "socket_errors": socket_errors.group(1) if socket_errors else ""}


def check(port, path, headers, expect_status, expect_len):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (path, "".join(h + "\r\n" for h in headers))).encode())
    data = b""
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        data += chunk
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    status = head.split(b"\r\n")[0]
    if expect_status not in status or (expect_len is not None and len(body) != expect_len):
        sys.exit("port %d %s: got %r with %d body bytes" % (port, path, status, len(body)))


def idle_memory(pid, port, count=1000):
    before = rss_kib(pid)
    socks = []
    for _ in range(count):
        socks.append(socket.create_connection(("127.0.0.1", port)))
    # Let the server take every connection: one request on a last connection is answered after them.
    check(port, "/small.htm", [], b"200", 2048)
    time.sleep(1)
    after = rss_kib(pid)
    for s in socks:
        s.close()
    return before, after, (after - before) * 1024.0 / count


class SlowClients:
    """200 connections that send a request head one byte a second."""

    def __init__(self, port, count=200):
        self.socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        self.stop = threading.Event()
        self.request = b"GET /small.htm HTTP/1.1\r\nHost: slow\r\nX-Pad: " + b"s" * 200 + b"\r\n\r\n"
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        pos = 0
        while not self.stop.wait(1.0):
            for s in self.socks:
                try:
                    s.send(self.request[pos:pos + 1])
                except OSError:
                    pass
            pos = min(pos + 1, len(self.request) - 5)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.socks:
            s.close()


def prepare():
    root = os.path.join(work, "main", "Server", "Scripts")
    os.makedirs(root, exist_ok=True)
    big = os.path.join(root, "big.mp3")
    if not os.path.exists(big) or os.path.getsize(big) != BIG:
        with open(big, "wb") as f:
            for _ in range(BIG // (1 << 20)):
                f.write(os.urandom(1 << 20))
    line = b"<p>A line of a small page in the library's web site, as pages go.</p>\n"
    page = (line * (2048 // len(line) + 1))[:2048]
    with open(os.path.join(root, "small.htm"), "wb") as f:
        f.write(page)
    subprocess.run(["gzip", "-kf", os.path.join(root, "small.htm")], check=True)
    # Warm the page cache for both.
    with open(big, "rb") as f:
        while f.read(1 << 24):
            pass
    return root


def start_ours(root):
    port = free_port()
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    env = dict(os.environ, TUNARO_HOME=home)
    for name in ("Logs", "Cache"):
        shutil.rmtree(os.path.join(work, "main", "Server", name), ignore_errors=True)
    subprocess.run([os.path.join(build, "bin", "bench_http_settings"), str(port), os.path.join(work, "main")],
                   env=env, check=True)
    proc = subprocess.Popen([os.path.join(build, "bin", "tnserver"), "/devmode"], env=env)
    wait_port(port)
    return proc, port


def start_nginx(root):
    port = free_port()
    base = os.path.join(work, "nginx")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    conf = os.path.join(base, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
daemon off;
master_process off;
worker_processes 1;
pid %(base)s/nginx.pid;
error_log %(base)s/error.log;
events { worker_connections 8192; use epoll; }
http {
    access_log %(base)s/access.log;
    client_body_temp_path %(base)s/body;
    proxy_temp_path %(base)s/proxy;
    fastcgi_temp_path %(base)s/fastcgi;
    uwsgi_temp_path %(base)s/uwsgi;
    scgi_temp_path %(base)s/scgi;
    types { text/html htm; audio/mpeg mp3; }
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 65;
    keepalive_requests 100000000;
    gzip_static on;
    server { listen 127.0.0.1:%(port)d; root %(root)s; }
}
""" % {"base": base, "port": port, "root": root})
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", base + "/"])
    wait_port(port)
    return proc, port


def main():
    root = prepare()
    servers = {}
    ours, ours_port = start_ours(root)
    peer, peer_port = start_nginx(root)
    servers = {"tnserver": (ours, ours_port), "nginx": (peer, peer_port)}
    results = {}
    try:
        for name, (proc, port) in servers.items():
            check(port, "/small.htm", [], b"200", 2048)
            check(port, "/small.htm", ["Accept-Encoding: gzip"], b"200", None)
            check(port, "/big.mp3", ["Range: bytes=1048576-1114111"], b"206", 65536)
        # The machine is shared with other work: each case runs in alternating rounds and keeps its best.
        results = {name: {} for name in servers}
        cases = (("small", "/small.htm", 64, []), ("gzip", "/small.htm", 64, ["Accept-Encoding: gzip"]),
                 ("range", "/big.mp3", 64, ["Range: bytes=1048576-1114111"]), ("whole", "/big.mp3", 4, []))
        only = os.environ.get("HTTP_BENCH_CASES", "").split()
        for key, path, connections, headers in cases:
            if only and key not in only:
                continue
            for _ in range(rounds):
                for name, (proc, port) in servers.items():
                    r = wrk(port, path, connections=connections, headers=headers)
                    best = results[name].get(key)
                    if best is None or r["rps"] > best["rps"]:
                        results[name][key] = r
        for name, (proc, port) in servers.items():
            if only and "idle" not in only:
                break
            r = results[name]
            r["idle_before_kib"], r["idle_after_kib"], r["idle_bytes_per_conn"] = idle_memory(proc.pid, port)
        for _ in range(rounds if not only or "slow" in only else 0):
            for name, (proc, port) in servers.items():
                r = results[name]
                slow = SlowClients(port)
                time.sleep(1)
                got = wrk(port, "/small.htm")
                if "slow" not in r or got["rps"] > r["slow"]["rps"]:
                    r["slow"] = got
                r["rss_after_slow_kib"] = rss_kib(proc.pid)
                slow.close()
    finally:
        for proc, _ in servers.values():
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=60)

    o, n = results["tnserver"], results["nginx"]
    print("%-34s %14s %14s %8s" % ("case", "tnserver", "nginx", "ratio"))
    for key, label in (("small", "2 KB page, requests/s"), ("gzip", "2 KB page gzipped, requests/s"),
                       ("range", "64 KiB range of 200 MB, requests/s"), ("slow", "2 KB page + 200 slow, req/s")):
        if key in o:
            print("%-34s %14.0f %14.0f %8.3f" % (label, o[key]["rps"], n[key]["rps"], o[key]["rps"] / n[key]["rps"]))
    if "whole" in o:
        print("%-34s %14.0f %14.0f %8.3f" % ("whole 200 MB file, MB/s", o["whole"]["bytes_per_sec"] / 2 ** 20,
                                             n["whole"]["bytes_per_sec"] / 2 ** 20,
                                             o["whole"]["bytes_per_sec"] / n["whole"]["bytes_per_sec"]))
    if "idle_bytes_per_conn" in o:
        print("%-34s %14.0f %14.0f %8.3f" % ("idle connection, bytes each", o["idle_bytes_per_conn"],
                                             n["idle_bytes_per_conn"],
                                             o["idle_bytes_per_conn"] / max(1.0, n["idle_bytes_per_conn"])))
        print("%-34s %14d %14d" % ("RSS before idle test, KiB", o["idle_before_kib"], n["idle_before_kib"]))
    if "slow" in o:
        print("%-34s %14d %14d" % ("RSS after slow-client test, KiB", o["rss_after_slow_kib"],
                                   n["rss_after_slow_kib"]))
        print("%-34s %14.3f %14.3f" % ("slow/plain requests/s", o["slow"]["rps"] / o["small"]["rps"],
                                       n["slow"]["rps"] / n["small"]["rps"]))
    for name, r in results.items():
        bad = {k: v for k, v in r.items() if isinstance(v, dict) and (v["non2xx"] or v["socket_errors"])}
        if bad:
            print("%s errors: %s" % (name, bad))


main()
