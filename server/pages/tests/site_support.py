"""What the curl and browser tests of the pages share (and the page benchmark): free loopback ports, small WAV
files, one GET through curl, starting the server on a port it can really take, a process's resident size and a
client that floods the login page with large forms. The install and tnwatch tests use it too: their checks and
their ending."""
import glob
import os
import random
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import wave


def free_port(kind):
    """A port free now, below the system's range for outgoing connections: a port the system hands out (bind to
    0) may be taken as the source port of another test's connection before the program binds it."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randrange(10000, max(10001, low))
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tone(path, frames):
    """A mono 8 kHz WAV file; path may be bytes, for names that are not UTF-8."""
    with open(path, "wb") as f, wave.open(f, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", (i * 97) % 4000 - 2000) for i in range(frames)))


def curl(url, *extra):
    """Status, header text and body of one GET."""
    out = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-D", "-", *extra, url], check=True,
                         stdout=subprocess.PIPE).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, head.decode("latin-1"), body


def link(page, rel):
    """The address a page's link of that rel leads to; None when it has none."""
    found = re.search(r'rel="%s" href="([^"]+)"' % rel, page)
    return found.group(1).replace("&amp;", "&") if found else None


def answer(url):
    """Status and body of one GET; status 0 when there was no answer (the server ended, say)."""
    try:
        status, _, body = curl(url)
        return status, body
    except subprocess.CalledProcessError as e:
        return 0, str(e).encode()


def sanitized(program):
    """Whether the program is built with AddressSanitizer."""
    return b"libasan" in subprocess.run(["ldd", program], capture_output=True).stdout


def wait_for_listener(port, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def new_site(bin_dir, prefix, fill=None):
    """A new home folder (named with `prefix`) whose site is stored on a free port; returns the folder, the
    environment naming it, and the port. With `fill`, a function that puts files in
    the folder it is given, the library watches that folder (music/ in the home folder) and holds its files."""
    work = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    port = free_port(socket.SOCK_STREAM)
    folders = []
    if fill:
        folders.append(os.path.join(work, "music"))
        os.makedirs(folders[0])
        fill(folders[0])
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port), *folders], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return work, env, port


def music_site(bin_dir, prefix, names, frames, folder=()):
    """A new home folder (named with `prefix`) whose library watches a music folder of WAV tones (`names`, of
    `frames` frames each, in its subfolder `folder`) and serves pages without a login, stored on a free port.
    Freed memory goes back at once under AddressSanitizer, so the server's resident
    size shows what it holds. Returns the folder, the environment, the port and the library's database path."""
    work = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    env["TUNARO_HOME"] = work
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    port = free_port(socket.SOCK_STREAM)
    music = os.path.join(work, "music")
    where = os.path.join(music, *folder)
    os.makedirs(where)
    for name in names:
        tone(os.path.join(where, name + ".wav"), frames)
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port), music], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    library = os.path.join(work, "data", "data.tnd")
    db = sqlite3.connect(library)
    db.execute("INSERT OR REPLACE INTO CONFIG (KEY, VALUE) VALUES ('SERVERLOGIN', '0')")
    db.commit()
    db.close()
    return work, env, port, library


def start_server(bin_dir, env, cwd, port, prefix=()):
    """tnserver on the stored port (its command after `prefix`, such as a prlimit command); returns the process
    and the port it listens on. A port found free can be taken by another program before the server binds it
    (the server then runs without a listener), so a server that does not listen is stopped and started again
    on a new port, stored with tnpagesite."""
    for attempt in range(4):
        if attempt:
            port = free_port(socket.SOCK_STREAM)
            subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port)], check=True, env=env,
                           stdout=subprocess.DEVNULL)
        server = subprocess.Popen([*prefix, os.path.join(bin_dir, "tnserver")], env=env, cwd=cwd)
        if wait_for_listener(port, 10 if attempt < 3 else 30):
            return server, port
        server.terminate()
        server.wait(timeout=60)
    raise RuntimeError("tnserver did not listen on any port it was given")


def server_log(work):
    """What the server of the home folder `work` has logged so far."""
    logged = ""
    for name in sorted(glob.glob(os.path.join(work, "data", "Server", "Logs", "*.LOG"))):
        with open(name, encoding="utf-8", errors="replace") as f:
            logged += f.read()
    return logged


def logged_times(work, text, times, seconds=30):
    """How often the server of the home folder `work` has logged `text`, once that is `times` or the time is up:
    the server writes its log after it answers."""
    deadline = time.monotonic() + seconds
    while True:
        count = server_log(work).count(text)
        if count >= times or time.monotonic() > deadline:
            return count
        time.sleep(0.1)


def stop(server, work):
    """Stops the server and removes the test's folder."""
    server.terminate()
    server.wait(timeout=60)
    shutil.rmtree(work, ignore_errors=True)


class Checks(list):
    """The failures of a test: check() notes one when its condition does not hold, and returns the condition."""

    def check(self, what, condition, detail=""):
        if not condition:
            self.append("%s %s" % (what, detail))
        return condition


def report(failures, what):
    """Exits 1 listing the failures, if any."""
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        sys.exit(1)
    print(what + " passed")


def output_within(process, seconds):
    """What communicate() gives once the process has ended; it is killed when it has not ended within the time."""
    try:
        return process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()


def finish_case(failures, work):
    """Removes the case's folder, or names it for a look when something failed."""
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("left for a look: " + work)


def finish(failures, work, what):
    """report(), after removing the test's folder when it passed or naming it for a look when it failed."""
    finish_case(failures, work)
    report(failures, what)


def rss_mib(pid):
    """The resident size of a process in MiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


FORM_BYTES = 8 * 1024 * 1024


def flood_login(port, done, tried, sent):
    """One client (run it as a process): complete 8 MB login forms, each on a new connection reset 50 ms after
    it went out, until the event `done`; counts the forms tried and those sent whole."""
    head = ("POST /login.tns HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % FORM_BYTES).encode()
    body = b"login=" + b"a" * (FORM_BYTES - 6)
    while not done.is_set():
        with tried.get_lock():
            tried.value += 1
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(10)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(head)
            s.sendall(body)
            with sent.get_lock():
                sent.value += 1
            time.sleep(0.05)
        except OSError:
            time.sleep(0.01)
        finally:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
