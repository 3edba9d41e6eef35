#!/usr/bin/python3
"""The suite installed as a user installs it: `cmake --install` into a staging DESTDIR under /usr, then every
installed program run from there on a fresh TUNARO_HOME. The programs must find their resources in
bin/../share/tunaro of the install (not of the build tree), answer --help without a display, serve a page to
curl after a real login, show their windows on an X server, and leave the install exactly as it was: they write
only to the user's own data and settings folders. The menu entries pass desktop-file-validate and name installed
programs and icons.

Usage: install_test.py BUILD_DIR PROGRAM..."""
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "pages", "tests"))
from site_support import Checks, curl, finish, free_port, output_within, report, start_server, tone  # noqa: E402

WINDOWS_SWITCHES = {"tndesk", "tnrindex", "tnserver", "tnsrvcfg", "tnwatch", "tnpagesite"}
# Switches a program takes that its synopsis, and so its manual page, must name.
SWITCHES = {"tndesk": ("devmode", "/debug")}
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def store_setting(config, hive, key_path, name, value):
    """A text value in a settings hive, written as the stock sqlite3 tool would (the installed tnreg reads it
    back below): keys by parent and case-folded name, the root being 0."""
    db = sqlite3.connect(os.path.join(config, "registry-%s.db" % hive))
    db.executescript("""
        CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,
          fold TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', UNIQUE(parent, fold));
        CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,
          type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;
        PRAGMA user_version=1;""")
    key = 0
    for level in key_path.split("\\"):
        row = db.execute("SELECT id FROM keys WHERE parent=? AND fold=?", (key, level.lower())).fetchone()
        key = row[0] if row else db.execute("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)",
                                            (key, level, level.lower())).lastrowid
    db.execute("INSERT OR REPLACE INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, 1, ?)",
               (key, name, name.lower(), value))
    db.commit()
    db.close()


# What the test may take in all (ctest's bound is a minute more): the programs it runs take what this machine
# needs now (a password hashed by a sanitizer build under load takes minutes), so each wait is for its state,
# guarded against a hang only by what is left of this.
BUDGET = 1140
deadline = time.monotonic() + BUDGET


def left():
    """The seconds left of the test's budget: the guard of any one wait."""
    return max(1.0, deadline - time.monotonic())


def run_text(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=left()).stdout


def tree_state(root):
    """Every path of the tree with its kind, size, mode and modification time."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            state[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return state


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return None


def start_xvfb(work):
    """An X server of our own; returns the process and its DISPLAY."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                             "-auth", os.path.join(work, "no-auth")], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def visible_windows(pid, env):
    """The names of the visible windows of the process."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
    return [subprocess.run(["xdotool", "getwindowname", window], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True).stdout.strip() for window in found]


def main(build, programs):
    work = tempfile.mkdtemp(prefix="tn-install-")
    stage = os.path.join(work, "stage")
    home = os.path.join(work, "home")
    failures = Checks()
    check = failures.check

    env = dict(os.environ, DESTDIR=stage)
    done = subprocess.run(["cmake", "--install", build, "--prefix", "/usr", "--component", "tunaro"], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(done.stdout)
        report(["cmake --install failed"], "install test")
    usr = os.path.join(stage, "usr")
    bin_dir = os.path.join(usr, "bin")
    share = os.path.join(usr, "share")

    # The layout: the suite's programs, and the resources they read, where the build tree has them.
    check("installed programs", sorted(os.listdir(bin_dir)) == sorted(programs), str(sorted(os.listdir(bin_dir))))
    for resource in ("tunaro/Lang/English.lng", "tunaro/data.blk", "tunaro/Server/Scripts/index.tns",
                     "tunaro/Server/Scripts/style.css", "tunaro/Help/srvhelp.htm"):
        check("installed resource", os.path.isfile(os.path.join(share, resource)), resource)

    # The menu entries: valid, starting installed programs, with icons of their own in the hicolor theme.
    entries = [os.path.join(share, "applications", name)
               for name in ("tunaro.desktop", "tunaro-server-manager.desktop")]
    for entry in entries:
        if not check("menu entry", os.path.isfile(entry), entry):
            continue
        validated = subprocess.run(["desktop-file-validate", entry], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        check("desktop-file-validate", validated.returncode == 0 and not validated.stdout.strip(),
              entry + ": " + validated.stdout)
        with open(entry, encoding="utf-8") as f:
            fields = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        check("entry starts an installed program", fields.get("Exec", "").split()[0] in programs, str(fields))
        icon = fields.get("Icon", "")
        check("scalable icon", os.path.isfile(os.path.join(share, "icons/hicolor/scalable/apps", icon + ".svg")),
              icon)
        for size in ICON_SIZES:
            png = os.path.join(share, "icons/hicolor/%dx%d/apps/%s.png" % (size, size, icon))
            if check("icon of %d px" % size, os.path.isfile(png), png):
                with open(png, "rb") as f:
                    head = f.read(24)
                width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
                check("icon size", head[:8] == b"\x89PNG\r\n\x1a\n" and (width, height) == (size, size),
                      "%s: %dx%d" % (png, width, height))
    with open(entries[0], encoding="utf-8") as f:
        check("desktop categories", "Categories=AudioVideo;Audio;Player;\n" in f.read())

    # Built with Debian's hardening: every symbol bound at load and the relocations then read-only, a stack
    # canary, and glibc's checked functions (their "_chk" forms) in place of the plain ones.
    for program in ("tnserver", "tndesk"):
        path = os.path.join(bin_dir, program)
        dynamic = run_text("readelf", "-d", "-W", path)
        check("%s: BIND_NOW" % program, re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b", dynamic),
              dynamic[-1500:])
        check("%s: read-only relocations" % program, "GNU_RELRO" in run_text("readelf", "-l", "-W", path))
        symbols = set(re.findall(r"\sUND\s+(\w+)", run_text("readelf", "--dyn-syms", "-W", path)))
        check("%s: stack protector" % program, "__stack_chk_fail" in symbols)
        fortified = sorted(name for name in symbols if name.endswith("_chk") and name != "__stack_chk_fail")
        check("%s: FORTIFY_SOURCE" % program, fortified, str(sorted(symbols))[:1500])

    # Marks in the installed resources, so that what the programs read is seen to come from the install and not
    # from the build tree: the web root's style sheet, the server utility's title in the language file (made
    # again with the installed tnlangc) and a settings row of the blank library.
    with open(os.path.join(share, "tunaro/Server/Scripts/style.css"), "ab") as f:
        f.write(b"\n/* staged copy */\n")
    language = os.path.join(share, "tunaro/Lang/English.lng")
    text = subprocess.run([os.path.join(bin_dir, "tnlangc"), "--decode", language], stdout=subprocess.PIPE,
                          check=True, timeout=left()).stdout
    check("language text", b"$200=Tunaro Server Management\r\n" in text)
    source = os.path.join(work, "English.lang")
    with open(source, "wb") as f:
        f.write(text.replace(b"$200=Tunaro Server Management\r\n", b"$200=Staged Server Management\r\n"))
    subprocess.run([os.path.join(bin_dir, "tnlangc"), source, language], check=True, timeout=left())
    blank = sqlite3.connect(os.path.join(share, "tunaro/data.blk"))
    blank.execute("INSERT INTO CONFIG (KEY, VALUE) VALUES ('STAGEDMARK', 'installed template')")
    blank.commit()
    blank.close()

    before = tree_state(stage)

    # --help from every installed program, on no display at all: no window or application object is made.
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    bare.update(QT_QPA_PLATFORM="xcb", TUNARO_HOME=home)
    for program in programs:
        asks = ["--help"] + (["/h", "/?", "/H"] if program in WINDOWS_SWITCHES else [])
        texts = []
        for ask in asks:
            ran = subprocess.run([os.path.join(bin_dir, program), ask], env=bare, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=left())
            check("%s %s exits 0" % (program, ask), ran.returncode == 0, ran.stderr[-2000:])
            texts.append(ran.stdout)
        manual = texts[0]
        check("%s manual" % program, "SYNOPSIS" in manual and "DESCRIPTION" in manual and "EXIT STATUS" in manual
              and program + " " in manual and len(manual.splitlines()) >= 12, manual)
        check("%s: one manual for every way of asking" % program, all(t == manual for t in texts))
        # The manual page says what --help says: man shows its headings, its synopsis lines and every word of
        # it, and groff has nothing to warn about.
        page = os.path.join(share, "man", "man1", program + ".1.gz")
        if check("%s manual page" % program, os.path.isfile(page), page):
            shown = subprocess.run(["man", "--warnings", "--nh", "--nj", "-l", page], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=left(),
                                   env=dict(bare, LC_ALL="C.UTF-8", MANWIDTH="80", PAGER="cat"))
            flat = " ".join(re.sub(r".\x08", "", shown.stdout).split())
            heads = [line for line in manual.splitlines() if line and not line.startswith(" ")]
            synopsis = manual.split("SYNOPSIS\n", 1)[-1].split("\n\n", 1)[0].splitlines()
            unsaid = set(re.findall(r"\w+", manual)) - set(re.findall(r"\w+", flat))
            check("%s manual page shown" % program, shown.returncode == 0 and not shown.stderr.strip() and
                  all(" ".join(line.split()) in flat for line in heads + synopsis) and not unsaid,
                  "%s %s %s" % (sorted(unsaid)[:20], shown.stderr, flat[:1500]))
            for switch in SWITCHES.get(program, ()):
                check("%s: synopsis and page name %s" % (program, switch),
                      switch in " ".join(synopsis) and switch in flat, "\n".join(synopsis))
    # Where switches are POSIX style, "/h" is a file name like any other.
    ran = subprocess.run([os.path.join(bin_dir, "tnaudioinfo"), "/h"], env=bare, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=left())
    check("tnaudioinfo /h reads a file", ran.returncode == 1 and not ran.stdout and "/h" in ran.stderr,
          ran.stdout + ran.stderr)
    check("help writes nothing", not os.path.exists(home), str(os.listdir(home) if os.path.exists(home) else ""))

    env = dict(os.environ, TUNARO_HOME=home, TUNARO_SERVICE_BACKEND="own")
    env.pop("DESTDIR", None)

    # tnaudioinfo on a generated, tagged MP3.
    music = os.path.join(work, "music")
    os.makedirs(music)
    wav = os.path.join(work, "tone.wav")
    tone(wav, 16000)
    mp3 = os.path.join(music, "Installed Tone.mp3")
    subprocess.run(["lame", "--quiet", "-b", "128", "--tt", "Installed Tone", "--ta", "Stage Artist", "--tl",
                    "Stage Album", "--add-id3v2", wav, mp3], check=True)
    ran = subprocess.run([os.path.join(bin_dir, "tnaudioinfo"), mp3], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=left())
    lines = ran.stdout.splitlines()
    check("tnaudioinfo", ran.returncode == 0 and lines[:1] == ["file=" + mp3] and
          any(l.endswith("=Installed Tone") for l in lines) and any(l.endswith("=Stage Artist") for l in lines),
          ran.stdout + ran.stderr)

    # The server: a library over the music folder, a password for "admin" given as the utility gives it, a
    # real login through the page, and the library's page after it.
    port = free_port(socket.SOCK_STREAM)
    subprocess.run([os.path.join(bin_dir, "tnpagesite"), "--port", str(port), music], check=True, env=env,
                   stdout=subprocess.DEVNULL, timeout=left())
    library = sqlite3.connect(os.path.join(home, "data", "data.tnd"))
    mark = library.execute("SELECT VALUE FROM CONFIG WHERE KEY = 'STAGEDMARK'").fetchall()
    library.close()
    check("library made from the installed template", mark == [("installed template",)], str(mark))
    subprocess.run([os.path.join(bin_dir, "tnsrvcfg"), "/setpassword", "admin"], input="staged secret\n",
                   text=True, check=True, env=env, timeout=left())
    check("password stored", subprocess.run([os.path.join(bin_dir, "tnsrvcfg"), "/haspassword", "admin"],
                                            env=env, timeout=left()).returncode == 0)
    server, port = start_server(bin_dir, env, work, port)
    try:
        base = "http://127.0.0.1:%d" % port
        jar = os.path.join(work, "cookies")
        status, head, body = curl(base + "/", "-c", jar, "-b", jar)
        check("login asked first", status == 200 and b"<h1>Log in</h1>" in body, "%d %s" % (status, body[:300]))
        check("no page data before the login", b"Stage Artist" not in body)
        form = urllib.parse.urlencode({"login": "admin", "password": "staged secret"})
        status, head, body = curl(base + "/login.tns", "-c", jar, "-b", jar, "--data", form)
        check("login", status == 200 and b"Logged in as admin" in body, "%d %s" % (status, body[:300]))
        status, head, body = curl(base + "/", "-c", jar, "-b", jar)
        check("library page", status == 200 and b"Stage Artist" in body, "%d %s" % (status, body[:500]))
        with open(os.path.join(share, "tunaro/Server/Scripts/style.css"), "rb") as f:
            css = f.read()
        status, head, body = curl(base + "/style.css", "-c", jar, "-b", jar)
        check("web root of the install", status == 200 and body == css and b"staged copy" in body, str(status))
        logs = os.path.join(home, "data", "Server", "Logs")
        check("server log in the data folder", os.path.isdir(logs) and os.listdir(logs))
    finally:
        server.terminate()
        server.wait(timeout=left())

    # The two programs of the menu entries show their windows on an X server (the server utility's title from
    # the installed language file). The engine that tndesk starts takes a port of the system's choosing
    # (tests side by side never meet), and no update check goes out.
    config = os.path.join(home, "config")
    store_setting(config, "local-machine", "Software\\Ovadel\\Tunaro\\IndexingEngine", "ServicePort", "0")
    store_setting(config, "current-user", "Software\\Ovadel\\Tunaro\\Misc", "CheckForUpdates", "0")
    shown = subprocess.run([os.path.join(bin_dir, "tnreg"), "HKLM", "Software\\Ovadel\\Tunaro\\IndexingEngine"],
                           env=env, stdout=subprocess.PIPE, text=True, timeout=left()).stdout
    check("tnreg reads the setting", 'ServicePort REG_SZ "0"' in shown.splitlines(), shown)
    xvfb, display = start_xvfb(work)
    x_env = dict(env, DISPLAY=display, QT_QPA_PLATFORM="xcb", XAUTHORITY=os.path.join(work, "no-auth"))
    x_env.pop("WAYLAND_DISPLAY", None)
    try:
        for program, title in (("tndesk", r"^Tunaro \d+\.\d+$"),
                               ("tnsrvcfg", r"^Staged Server Management \d+\.\d+")):
            shown = subprocess.Popen([os.path.join(bin_dir, program)], env=x_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            try:
                seen = set()

                def main_window():
                    names = visible_windows(shown.pid, x_env) if shown.poll() is None else []
                    seen.update(names)
                    return any(re.search(title, name) for name in names)
                check("%s window" % program, wait_until(main_window, left()), "windows seen: %r" % sorted(seen))
            finally:
                shown.send_signal(signal.SIGTERM)
                out, err = output_within(shown, left())
            if program == "tndesk":
                library = os.path.join(home, "data", "data.tnd")
                check("tndesk on the library", ("tndesk: showing the library " + library).encode() in out,
                      (out + err)[-2000:].decode(errors="replace"))
                check("tndesk ends in order", shown.returncode == 0, (err[-2000:]).decode(errors="replace"))
    finally:
        # tndesk started the installed engine; it outlives the window.
        subprocess.run([os.path.join(bin_dir, "tnrindex"), "/stop"], env=env, timeout=left())
        xvfb.terminate()
        xvfb.wait(timeout=left())

    after = tree_state(stage)
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    check("the install is left as it was", not changed, str(changed[:20]))

    finish(failures, work, "install test")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
