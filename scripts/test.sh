#!/usr/bin/env bash
# Installs what is missing, builds everything with sanitizers and runs every test. The exit status is the verdict.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
TN_CLANG_CHECK_DIR=${TN_CLANG_CHECK_DIR:-$build-clang-check} "$root/scripts/clang-check.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The benchmarks measure the build users run, never this one: clang checks that they compile (above).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_SANITIZE=ON -DTN_BUILD_BENCHMARKS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
# The server as users run it, without sanitizers (its own build, build-rel/): every test of the server and its
# pages, as a slow build hides timing faults, and the cases no sanitizer can run (a limit of its address space).
rel=${TN_REL_BUILD_DIR:-$build-rel}
cmake -S "$root" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTN_SANITIZE=OFF -DTN_BUILD_BENCHMARKS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$rel" --parallel "$(nproc)" --target tnserver_tests tnserver_pages_tests tnserver tnpagesite tnsrvcfg \
  tn_shortage_shim webroot lang_files library_template
(cd "$rel" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -L '^tnserver_(pages_)?tests$')
# What the page threads share, under ThreadSanitizer (its own build, build-tsan/).
TN_TSAN_BUILD_DIR=${TN_TSAN_BUILD_DIR:-$build-tsan} "$root/scripts/tsan.sh"
