#!/usr/bin/python3
"""What the README says about the ports, done as it says on the built programs: the engine's port is a value of
the machine hive that the README's sqlite3 command changes; the web server listens on every interface and
answers another local address, until the README's command for LocalhostOnly leaves it to 127.0.0.1 alone; the
server's control link is the socket in the settings folder the README names, as the manual page does, and answers
there.

Usage: readme_test.py SOURCE_DIR BUILD_DIR"""
import os
import re
import socket
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "server", "pages", "tests"))
sys.path.insert(0, here)
from install_test import store_setting  # noqa: E402
from site_support import Checks, finish, free_port, wait_for_listener  # noqa: E402


def readme_command(source, value_name):
    """The README's sqlite3 command that sets the value (its lines joined)."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```\n(.*?)^```$", f.read(), re.M | re.S)
    for block in blocks:
        if block.startswith("sqlite3 ") and "fold = '%s'" % value_name.lower() in block:
            return " ".join(block.split())
    return None


def control_sockets(text):
    """The socket names a text gives in the settings folder for the server's control link."""
    return re.findall(r"control link.{0,200}?the socket\s+`?([\w.]+)`?\s+in the settings folder", text, re.S)


def asks_from(source_address, port):
    """Whether the server answers a request sent from that local address."""
    with socket.socket() as s:
        s.settimeout(10)
        s.bind((source_address, 0))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET / HTTP/1.0\r\nHost: x\r\n\r\n")
            return s.recv(100).startswith(b"HTTP/1.")
        except OSError:
            return False


def main(source, build):
    work = tempfile.mkdtemp(prefix="tn-readme-")
    home = os.path.join(work, "home")
    config = os.path.join(home, "config")
    bin_dir = os.path.join(build, "bin")
    env = dict(os.environ, TUNARO_HOME=home, TUNARO_SERVICE_BACKEND="own")
    failures = Checks()
    check = failures.check

    def as_readme_says(command):
        # The settings folder of this test in place of ~/.config/tunaro.
        done = subprocess.run(command.replace("~/.config/tunaro", config), shell=True, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        check("README command runs", done.returncode == 0, command + ": " + done.stdout)

    os.makedirs(config)
    # The engine's port: the value as the engine leaves it, then the README's command with a free port.
    store_setting(config, "local-machine", "Software\\Ovadel\\Tunaro\\IndexingEngine", "ServicePort", "0")
    command = readme_command(source, "ServicePort")
    if check("README sets ServicePort", command and "registry-local-machine.db" in command, str(command)):
        port = free_port(socket.SOCK_STREAM)
        as_readme_says(command.replace("'7019'", "'%d'" % port))
        engine = subprocess.Popen([os.path.join(bin_dir, "tnrindex")], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        line = engine.stdout.readline()
        check("the engine on the README's port", line.strip() == "tnrindex: listening on 127.0.0.1:%d" % port, line)
        subprocess.run([os.path.join(bin_dir, "tnrindex"), "/stop"], env=env, timeout=120)
        engine.communicate(timeout=60)

    # The web server: every interface, then 127.0.0.1 alone.
    port = free_port(socket.SOCK_STREAM)
    store_setting(config, "local-machine", "Software\\Ovadel\\Tunaro\\Server", "Port", str(port))
    command = readme_command(source, "LocalhostOnly")
    check("README sets LocalhostOnly", command, str(command))
    for localhost_only in (False, True):
        if localhost_only and command:
            as_readme_says(command)
        server = subprocess.Popen([os.path.join(bin_dir, "tnserver")], env=env, stderr=subprocess.PIPE, text=True)
        try:
            if not check("server listens", wait_for_listener(port, 30)):
                continue
            with open("/proc/net/tcp") as f:
                listening = [row.split()[1] for row in f.read().splitlines()[1:] if row.split()[3] == "0A"]
            if not localhost_only:
                check("on every interface", "00000000:%04X" % port in listening, str(listening))
            check("answers 127.0.0.1", asks_from("127.0.0.1", port))
            check("another local address %s" % ("refused" if localhost_only else "answered"),
                  asks_from("127.0.0.2", port) != localhost_only)
        finally:
            server.terminate()
            server.communicate(timeout=60)

    # The control link: the README names its socket as the manual page does, and the server answers there.
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        named = control_sockets(f.read())
    manual = control_sockets(subprocess.run([os.path.join(bin_dir, "tnserver"), "--help"], stdout=subprocess.PIPE,
                                            text=True, timeout=60).stdout)
    if check("README names the control link's socket as the manual page", named and named[:1] == manual[:1],
             "%s %s" % (named, manual)):
        server = subprocess.Popen([os.path.join(bin_dir, "tnserver")], stderr=subprocess.PIPE, text=True, env=env)
        try:
            check("server listens", wait_for_listener(port, 30))
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
                s.bind("")
                s.settimeout(10)
                try:
                    s.sendto(b"[?state]", os.path.join(config, named[0]))
                    reply = s.recv(100)
                except OSError as e:
                    reply = str(e)
            check("control link answers at the README's socket", reply == b"[?state]:1", repr(reply))
        finally:
            server.terminate()
            server.communicate(timeout=60)

    finish(failures, work, "README port test")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
