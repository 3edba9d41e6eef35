#!/bin/sh
# Tag-scan benchmark: 5,000 generated MP3 files read by our readers, by TagLib and by the bare system calls
# (open, fstat, two reads, close) in the same run, best of 5 rounds each.
# usage: bench/tagscan/run.sh BUILD_DIR [WORK_DIR] [COUNT]
set -eu
build=${1:?build dir}
work=${2:-${TMPDIR:-/tmp}/tagscan-files}
count=${3:-5000}
here=$(dirname "$0")
if [ "$(ls "$work" 2>/dev/null | grep -c '\.mp3$')" != "$count" ]; then
    rm -rf "$work"
    /usr/bin/python3 "$here/make_files.py" "$work" "$count"
fi
ours=$("$build/bin/tagscan_ours" "$work" 5)
peer=$("$build/bin/tagscan_taglib" "$work" 5)
floor=$("$build/bin/tagscan_floor" "$work" 5)
echo "$ours"
echo "$peer"
echo "$floor"
a=$(echo "$ours" | sed 's/.*best_seconds=\([0-9.]*\).*/\1/')
b=$(echo "$peer" | sed 's/.*best_seconds=\([0-9.]*\).*/\1/')
c=$(echo "$floor" | sed 's/.*best_seconds=\([0-9.]*\).*/\1/')
echo "ratio ours/taglib = $(echo "scale=3; $a / $b" | bc) (goal at most 0.2)"
echo "ratio ours/floor = $(echo "scale=3; $a / $c" | bc) (goal at most 1.2)"
