#!/usr/bin/env bash
# Builds the programs that exist and runs them on an embedded default: a short tone written as WAV and MP3 is
# read by the audio readers, and a page-like script runs in the script engine.
#   scripts/run.sh                 the embedded default
#   scripts/run.sh FILE...         stream facts and tags of your MP3/WAV files
#   scripts/run.sh SCRIPT.vbs      run a script with a Response writer on standard output
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_RUN_BUILD_DIR:-$root/build-run}

"$root/scripts/deps.sh"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tnaudioinfo tnvbs tnlangc >/dev/null
bin=$build/bin

if [ $# -eq 1 ] && [[ "$1" == *.vbs ]]; then
  exec "$bin/tnvbs" "$1"
elif [ $# -gt 0 ]; then
  exec "$bin/tnaudioinfo" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 2-second 440 Hz tone, and the same tone as a tagged MP3.
/usr/bin/python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    frames = bytearray()
    for i in range(88200):
        s = int(12000 * math.sin(2 * math.pi * 440 * i / 44100))
        frames += struct.pack("<hh", s, s)
    w.writeframes(bytes(frames))
PY
lame --quiet -b 128 --tt "Tuning Note" --ta "Tunaro" --tl "Embedded Default" --ty 2026 --tn 1 --tg Ambient \
  --add-id3v2 "$work/tone.wav" "$work/tone.mp3"

echo "== Stream facts and tags"
"$bin/tnaudioinfo" "$work/tone.wav" "$work/tone.mp3"

echo
echo "== A page-like script in the script engine"
cat > "$work/page.vbs" <<'VBS'
Option Explicit
Dim tracks, i, total
tracks = Array(Array("Intro", 95), Array("Tuning Note", 2), Array("Long Song", 3725))
Function Duration(seconds)
    Duration = Right("0" & (seconds \ 3600), 2) & ":" & Right("0" & ((seconds \ 60) Mod 60), 2) & ":" & _
               Right("0" & (seconds Mod 60), 2)
End Function
Response.Write "<table>" & vbCrLf
For i = 0 To UBound(tracks)
    Response.Write "<tr><td>" & (i + 1) & "</td><td>" & tracks(i)(0) & "</td><td>" & Duration(tracks(i)(1)) & _
                   "</td></tr>" & vbCrLf
    total = total + tracks(i)(1)
Next
Response.Write "</table>" & vbCrLf & "Total: " & Duration(total) & " in " & (UBound(tracks) + 1) & " tracks" & vbCrLf
VBS
"$bin/tnvbs" "$work/page.vbs"
