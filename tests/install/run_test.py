#!/usr/bin/python3
"""scripts/run.sh as a user runs it, on the built programs: it names the address of the web server only when the
server it started listens there. When another program holds the server's port, run.sh says so, points at
nothing, stops what it started and fails; tnserver says on standard error why it does not serve. With the port
free, the address it prints answers with Tunaro's login page, and Ctrl-C stops everything.

Usage: run_test.py SOURCE_DIR BUILD_DIR"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "server", "pages", "tests"))
sys.path.insert(0, here)
from install_test import store_setting  # noqa: E402
from site_support import Checks, curl, finish, free_port, output_within, tone  # noqa: E402


def our_programs(home):
    """The pids of the running processes whose environment names this TUNARO_HOME."""
    mark = ("TUNARO_HOME=" + home).encode() + b"\0"
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read() + b"\0"
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                name = os.path.basename(f.read().split(b"\0")[0]).decode(errors="replace")
        except OSError:
            continue
        if (b"\0" + mark) in (b"\0" + environ) and name.startswith("tn"):
            found.append("%s %s" % (pid, name))
    return found


def gone(home, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        left = our_programs(home)
        if not left:
            return []
        time.sleep(0.2)
    return our_programs(home)


def run_until_up(run_sh, music, env, when_up=None):
    """run.sh until it gives an address (then when_up runs) or ends; then Ctrl-C when it still runs. Its output
    up to the address, its output after it, and its status."""
    shown = subprocess.Popen([run_sh, music], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    lines = []
    try:
        for line in shown.stdout:
            lines.append(line)
            if line.startswith("Tunaro is running"):
                if when_up:
                    when_up()
                break
    finally:
        if shown.poll() is None:
            time.sleep(0.5) # its next lines (the desktop's) are written
            shown.send_signal(signal.SIGINT)
        rest, _ = output_within(shown, 120)
    return "".join(lines), rest, shown.returncode


def main(source, build):
    work = tempfile.mkdtemp(prefix="tn-run-")
    home = os.path.join(work, "home")
    failures = Checks()
    check = failures.check

    config = os.path.join(home, "config")
    os.makedirs(config)
    # The engine on a port of the system's choosing, so that runs side by side never meet.
    store_setting(config, "local-machine", "Software\\Ovadel\\Tunaro\\IndexingEngine", "ServicePort", "0")
    music = os.path.join(work, "music")
    os.makedirs(music)
    tone(os.path.join(music, "Run Tone.wav"), 8000)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(TUNARO_HOME=home, TN_RUN_BIN_DIR=os.path.join(build, "bin"), TUNARO_SERVICE_BACKEND="own")
    run_sh = os.path.join(source, "scripts", "run.sh")

    # Another program listens on the server's port, on every interface as the server would.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("0.0.0.0", 0))
    holder.listen(8)
    port = holder.getsockname()[1]
    store_setting(config, "local-machine", "Software\\Ovadel\\Tunaro\\Server", "Port", str(port))
    said, rest, status = run_until_up(run_sh, music, env)
    holder.close()
    out = said + rest
    check("port taken: no address given", "Tunaro is running" not in out and "open http" not in out, out[-3000:])
    check("port taken: run.sh fails", status not in (0, -signal.SIGINT, 130) and "Tunaro is running" not in out,
          "status %s" % status)
    check("port taken: tnserver says why", re.search(r"tnserver: cannot listen on port %d\b" % port, out),
          out[-3000:])
    check("port taken: run.sh says it stops", "did not come up" in out and "Stopped." in out, out[-3000:])
    left = gone(home)
    check("port taken: what run.sh started is stopped", not left, str(left))

    # The port free: the address printed is the server's own.
    port = free_port(socket.SOCK_STREAM)
    store_setting(config, "local-machine", "Software\\Ovadel\\Tunaro\\Server", "Port", str(port))
    answered = []

    said, rest, status = run_until_up(run_sh, music, env,
                                      lambda: answered.append(curl("http://127.0.0.1:%d/" % port)))
    if check("free port: address given", "Tunaro is running: open http://127.0.0.1:%d/ " % port in said, said + rest):
        code, head, body = answered[0] if answered else (0, "", b"")
        check("free port: Tunaro's login page there", code == 200 and b"<h1>Log in</h1>" in body,
              "%d %s" % (code, body[:300]))
    check("Ctrl-C: stopped", "Stopped." in rest, rest[-2000:])
    left = gone(home)
    check("Ctrl-C: every program of the run ends", not left, str(left))

    finish(failures, work, "run.sh test")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
