"""Download benchmark: a 200 MB file from nginx on loopback, fetched by bench_download (the utility library's
download class, chunked mode) and by curl in the same run, several rounds each, alternating.

usage: /usr/bin/python3 bench/download/run.py BUILD_DIR [WORK_DIR] [ROUNDS]

Prints the median wall time and CPU time (user + system) of each client process, and ours/curl ratios; then
the same for the download alone as bench_download measures it in-process (the Qt start-up of the program left
out, as a program using the class has paid it already), against curl's whole process. The received files are
checked against the source by SHA-256."""
import hashlib
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/download-bench")
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
SIZE = 200 * 1024 * 1024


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
    sys.exit("nginx on port %d did not come up" % port)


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
events { worker_connections 64; use epoll; }
http {
    access_log off;
    client_body_temp_path %(base)s/body;
    proxy_temp_path %(base)s/proxy;
    fastcgi_temp_path %(base)s/fastcgi;
    uwsgi_temp_path %(base)s/uwsgi;
    scgi_temp_path %(base)s/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    server { listen 127.0.0.1:%(port)d; root %(root)s; }
}
""" % {"base": base, "port": port, "root": root})
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", base + "/"])
    wait_port(port)
    return proc, port


def timed(cmd):
    """Runs a client; returns (wall seconds, CPU seconds of the child, its own "wall W cpu C" line if any)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    own = out.split()
    inner = (float(own[1]), float(own[3])) if len(own) == 4 and own[0] == "wall" else (wall, cpu)
    return wall, cpu, inner


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    root = os.path.join(work, "root")
    os.makedirs(root, exist_ok=True)
    source = os.path.join(root, "big.bin")
    if not os.path.exists(source) or os.path.getsize(source) != SIZE:
        with open(source, "wb") as f:
            for _ in range(SIZE // (1 << 20)):
                f.write(os.urandom(1 << 20))
    expected = sha256(source)
    nginx, port = start_nginx(root)
    url = "http://127.0.0.1:%d/big.bin" % port
    ours_bin = os.path.join(build, "bin", "bench_download")
    if not os.path.exists(ours_bin):
        ours_bin = os.path.join(build, "bench", "download", "bench_download")
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    results = {"bench_download": [], "curl": []}
    try:
        for _ in range(rounds):
            for name in ("bench_download", "curl"):
                target = os.path.join(out, name + ".bin")
                if os.path.exists(target):
                    os.remove(target)
                cmd = [ours_bin, url, target] if name == "bench_download" else \
                    ["curl", "-sS", "--noproxy", "*", "-o", target, url]
                results[name].append(timed(cmd))
                if sha256(target) != expected:
                    sys.exit("%s received different bytes" % name)
    finally:
        nginx.terminate()
        nginx.wait()
    print("200 MB over loopback from nginx, median of %d rounds" % rounds)
    print("%-28s %10s %10s %10s" % ("client", "wall s", "cpu s", "MB/s"))
    med = {}
    for name, runs in results.items():
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        med[name] = (wall, cpu)
        print("%-28s %10.3f %10.3f %10.0f" % (name + " (process)", wall, cpu, SIZE / (1 << 20) / wall))
    inner_wall = statistics.median(r[2][0] for r in results["bench_download"])
    inner_cpu = statistics.median(r[2][1] for r in results["bench_download"])
    print("%-28s %10.3f %10.3f %10.0f" % ("bench_download (download)", inner_wall, inner_cpu,
                                          SIZE / (1 << 20) / inner_wall))
    o, c = med["bench_download"], med["curl"]
    print("ratio ours/curl, whole process: wall %.2f, cpu %.2f" % (o[0] / c[0], o[1] / c[1]))
    print("ratio ours/curl, download alone: wall %.2f, cpu %.2f" % (inner_wall / c[0], inner_cpu / c[1]))


main()
