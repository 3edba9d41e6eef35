#!/usr/bin/env bash
# Runs Tunaro: builds the suite, creates the library from its template when there is none, watches a music
# folder, starts the indexing engine and shows its first refresh, then starts the web server and prints the
# address to open, and, when there is a display, the desktop program tndesk on the same library. They run
# until Ctrl-C, which stops them in order (the server also when the server utility restarted it). A fresh
# library's "admin" has no password: on a terminal run.sh asks for one.
#   scripts/run.sh [MUSIC_FOLDER]  index MUSIC_FOLDER (none: a small demo folder of generated, tagged tones made
#                                  on first use in the data folder), then serve the library
#   scripts/run.sh FILE...         stream facts and tags of your MP3/WAV files
#   scripts/run.sh SCRIPT.vbs      run a script with a Response writer on standard output
# TUNARO_HOME moves the settings and the data (library, demo folder, server logs) under one folder.
# TN_RUN_BIN_DIR runs the programs of that folder (an installed or already built copy) and builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_RUN_BUILD_DIR:-$root/build-run}

if [ -n "${TN_RUN_BIN_DIR:-}" ]; then
  bin=$TN_RUN_BIN_DIR
else
  "$root/scripts/deps.sh"
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_BUILD_TESTS=OFF \
    -DTN_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
  echo "Building the suite in $build (a first build takes many minutes; the count shows how far it is) ..."
  # Every program the README names, and the resources they read.
  cmake --build "$build" --parallel "$(nproc)" --target tnrindex tnwatch tnserver tnreg library_template lang_files \
    webroot tnaudioinfo tnvbs tnlangc tnpagesite tnsrvcfg tndesk
  bin=$build/bin
fi

if [ $# -eq 1 ] && [[ "$1" == *.vbs ]]; then
  exec "$bin/tnvbs" "$1"
elif [ $# -gt 1 ] || { [ $# -eq 1 ] && [ ! -d "$1" ]; }; then
  exec "$bin/tnaudioinfo" "$@"
fi

if [ -n "${TUNARO_HOME:-}" ]; then
  data=$TUNARO_HOME/data
else
  data=${XDG_DATA_HOME:-$HOME/.local/share}/tunaro
fi
mkdir -p "$data"

if [ $# -eq 1 ]; then
  music=$(cd "$1" && pwd)
else
  music=$data/demo-music
  if [ ! -f "$music/.made" ]; then
    # A copy run from TN_RUN_BIN_DIR installed nothing: say what is missing rather than fail half way.
    for tool in sox lame; do
      if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run.sh: the demo folder is made with $tool, which is not installed (scripts/deps.sh installs it);" \
          "or name a music folder" >&2
        exit 1
      fi
    done
    echo "Making a demo folder of tagged tones in $music ..."
    mkdir -p "$music"
    work=$(mktemp -d)
    # Eight short tones in two albums, as tagged MP3 files, and one WAV.
    i=0
    for album in "Morning Tones" "Evening Tones"; do
      for freq in 262 330 392 523; do
        i=$((i + 1))
        mkdir -p "$music/$album"
        sox -q -n -r 44100 -c 2 "$work/t.wav" synth 3 sine "$freq" fade 0.1 3 0.3 vol 0.5
        lame --quiet -b 128 --tt "Tone of $freq Hz" --ta "Tunaro Demo" --tl "$album" --ty 2026 \
          --tn "$(( (i - 1) % 4 + 1 ))" --tg Ambient --add-id3v2 "$work/t.wav" "$music/$album/$(printf %02d $i) Tone $freq.mp3"
      done
    done
    sox -q -n -r 22050 -c 1 "$music/Tuning Note.wav" synth 2 sine 440 vol 0.5
    rm -rf "$work"
    touch "$music/.made"
  fi
fi

# The library (copied from the template when missing) with the folder among its watched folders.
# The engine starts below and is asked for the check then: tnwatch's advice for when none runs is not for here.
"$bin/tnwatch" "$music" | { grep -v '^to index the new folders now' || true; }

# The pages ask for a login unless the server utility says otherwise, and a fresh library's "admin" has no
# password: ask for one on a terminal (stored hashed, as the utility stores it), else say how to give it.
if ! "$bin/tnsrvcfg" /haspassword admin; then
  if [ -t 0 ] && [ -t 1 ]; then
    echo "The web pages ask for a login, and the login \"admin\" has no password yet."
    while :; do
      read -r -s -p "Password for admin (5 to 128 characters; empty: set it later): " pass1; echo
      [ -z "$pass1" ] && break
      read -r -s -p "The same password again: " pass2; echo
      if [ "$pass1" != "$pass2" ]; then
        echo "The two passwords differ; once more."
      elif printf '%s\n' "$pass1" | "$bin/tnsrvcfg" /setpassword admin; then
        echo "admin has a password now: log in to the pages as admin."
        break
      fi
    done
    unset pass1 pass2
  fi
  if ! "$bin/tnsrvcfg" /haspassword admin; then
    echo "The pages ask for a login, but \"admin\" has no password. Give it one with the server utility"
    echo "($bin/tnsrvcfg: Security page, select admin, Change Password), or on a terminal:"
    echo "  $bin/tnsrvcfg /setpassword admin     (asks for it on a terminal, else reads standard input)"
  fi
fi

engine_pid=
server_pid=
server_up=
desk_pid=
stop_all() {
  trap - INT TERM EXIT
  echo
  # The server of this data folder, also one the server utility restarted (another process than ours); but
  # only when ours came up: else the server of this data folder is one that ran before run.sh.
  [ -n "$server_up" ] && { "$bin/tnserver" /stop >/dev/null 2>&1 || true; }
  for pid in $desk_pid $server_pid $engine_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $desk_pid $server_pid $engine_pid; do
    wait "$pid" 2>/dev/null || true
  done
  echo "Stopped."
}
trap stop_all EXIT
trap 'exit 130' INT TERM

log=$data/run-engine.log
"$bin/tnrindex" >"$log" 2>&1 &
engine_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^tnrindex: listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
  [ -n "$port" ] && break
  if ! kill -0 "$engine_pid" 2>/dev/null; then
    engine_pid=
    break
  fi
  sleep 0.1
done

if [ -z "$port" ]; then
  if [ -z "$engine_pid" ]; then
    echo "An indexing engine already runs for $data; asking it for a refresh."
    "$bin/tnrindex" /refresh
  else
    echo "The indexing engine runs without a control port (see $log)."
  fi
else
  echo "Indexing engine on 127.0.0.1:$port; checking $music ..."
  # A client of the engine's control link: identifies, asks for a check and shows the run until its report.
  words=$("$bin/tnreg" HKCU 'Software\Ovadel\Tunaro\IndexingEngine' | sed -n 's/^\(RequestWord\|AnswerWord\) REG_SZ "\(.*\)"$/\2/p' | paste -sd' ')
  /usr/bin/python3 - "$port" $words <<'PY'
import socket, sys
port, answer, request = int(sys.argv[1]), sys.argv[2], sys.argv[3]
frame = lambda text: text.encode("ascii").ljust(1024, b"\0")
s = socket.create_connection(("127.0.0.1", port), timeout=30)
s.sendall(frame(request) + frame(">[start]"))
s.settimeout(None)
states = {"1": "checking files", "2": "searching folders", "3": "adding and updating"}
state, buf, ran = "checking", b"", False
while True:
    data = s.recv(65536)
    if not data:
        sys.exit("the engine closed the link")
    buf += data
    while len(buf) >= 1024:
        msg, buf = buf[:1024].split(b"\0", 1)[0].decode("ascii"), buf[1024:]
        if msg.startswith(">[state]="):
            state = states.get(msg[9:].split("|")[0], state)
            ran = True
        elif msg.startswith(">[progress]="):
            print(f"\r  {state:<22} {msg[12:]:>3} %", end="", flush=True)
        elif msg.startswith(">[failed]="):
            print(f"\r  the refresh could not store its work: {msg[10:]}")
        elif msg.startswith(">[report]="):
            f = msg[10:].split("|")
            if ran:
                print(f"\r  refresh done: {f[1]} files found, {f[3]} added, {f[5]} updated, {f[7]} removed")
            else:
                print("  no folder changed since the last refresh: the library is up to date")
            sys.exit(0)
PY
fi

# The web server on the default pages, on its Port setting (7007 unless changed). It is up when the process
# started here holds a listening socket: whatever else answers on that port is another program.
server_log=$data/run-server.log
"$bin/tnserver" 2>"$server_log" &
server_pid=$!
web_port=
for _ in $(seq 1 300); do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    break
  fi
  web_port=$(/usr/bin/python3 - "$server_pid" <<'PY'
import glob, os, sys
# The TCP ports the process listens on: its socket inodes among the kernel's listening sockets (state 0A).
pid = sys.argv[1]
inodes = set()
for fd in glob.glob("/proc/%s/fd/*" % pid):
    try:
        target = os.readlink(fd)
    except OSError:
        continue
    if target.startswith("socket:["):
        inodes.add(target[8:-1])
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        rows = open(table).read().splitlines()[1:]
    except OSError:
        continue
    for row in rows:
        f = row.split()
        if f[3] == "0A" and f[9] in inodes:
            print(int(f[1].rsplit(":", 1)[1], 16))
            sys.exit(0)
PY
  )
  [ -n "$web_port" ] && break
  # It says on standard error when it cannot listen, and then waits for the server utility.
  grep -q '^tnserver: ' "$server_log" && break
  sleep 0.1
done
if [ -z "$web_port" ]; then
  [ -s "$server_log" ] && sed 's/^/  /' "$server_log"
  echo "run.sh: the web server did not come up (see $server_log and $data/Server/Logs); stopping." >&2
  exit 1
fi
server_up=1
echo "Tunaro is running: open http://127.0.0.1:$web_port/ (Ctrl-C stops the server and the engine)."

# The desktop on the same library, when there is a display to show it on.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$bin/tndesk" >"$data/run-desktop.log" 2>&1 &
  desk_pid=$!
  echo "The desktop program tndesk is starting on this library (closing its window does not stop the others)."
else
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the desktop program tndesk is not started."
fi
wait
