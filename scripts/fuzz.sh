#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) in
# build-fuzz/ and runs it for a while on its saved corpus. New inputs it finds go to build-fuzz/corpus/TARGET
# (copy the interesting ones into the saved corpus), a crash to build-fuzz/crashes/.
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer option...]   (60 seconds unless given)
#   scripts/fuzz.sh --list                                    the targets and their saved corpora
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_FUZZ_BUILD_DIR:-$root/build-fuzz}

if [ $# -lt 1 ]; then
  sed -n '2,7s/^# \{0,1\}//p' "$0"
  exit 2
fi

"$root/scripts/deps.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTN_FUZZ=ON -DTN_SANITIZE=ON -DTN_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null

if [ "$1" = --list ]; then
  cat "$build/fuzz-targets.txt"
  exit 0
fi
target=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
corpus=$(awk -v t="$target" '$1 == t { print $2 }' "$build/fuzz-targets.txt")
if ! grep -q "^$target " "$build/fuzz-targets.txt"; then
  echo "no fuzz target $target; scripts/fuzz.sh --list names them" >&2
  exit 2
fi
cmake --build "$build" --target "$target"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/corpus/$target" "$build/crashes"
# The first folder takes what the run finds; the saved corpus is only read.
exec "$build/tests/$target" -max_total_time="$seconds" -timeout=30 -artifact_prefix="$build/crashes/$target-" \
  "$@" "$build/corpus/$target" ${corpus:+"$corpus"}
