#!/usr/bin/env bash
# Builds the test programs of what the page threads share (the page dispatcher, sessions, the login throttle, filter
# counts, the search index) with ThreadSanitizer in build-tsan/ and runs those tests. The exit status is the
# verdict.
#
#   scripts/tsan.sh            build and run
#   scripts/tsan.sh REGEX      only the tests whose names match REGEX
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_TSAN_BUILD_DIR:-$root/build-tsan}
tests=${1:-'^(PagePool|PageSessions|PageRuns|ShippedPages|PageDispatcher|PageThreads|PageHooks|SharedSearchIndex|LoginThrottleTest)\.|^Browse\..*(Filter|PageBudget)|FilterCount|^Logins\.GuessesAtOnce'}

"$root/scripts/deps.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tnserver_pages_tests tnserver_tests scripting_tests

# die_after_fork=0: the page objects make their threads as they are built, and a test that starts a helper
# program (sqlite3, a password tool) forks while they run; the child only runs that program.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/scripts/tsan.supp}
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Where the kernel randomizes addresses over more bits than this sanitizer expects, its shadow memory does not
# fit; without address randomization it always does.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -R "$tests"
