#!/usr/bin/env bash
# Compiles with clang, without code generation, every source the fuzz targets are built from (the fuzz build is
# clang's) and the benchmarks' own sources (the checked build leaves the benchmarks out), so what only clang refuses
# and a benchmark that no longer compiles are caught before they land. The exit status is the verdict; the build
# folder holds nothing but CMake's configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_CLANG_CHECK_DIR:-$root/build-clang-check}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTN_FUZZ=ON -DTN_BUILD_TESTS=OFF >/dev/null
mapfile -t fuzz < <(awk 'NF { print $1 }' "$build/fuzz-targets.txt")
mapfile -t bench < <(awk 'NF { print $1 }' "$build/bench-targets.txt")
# The compile commands of the fuzz targets and of everything they link, and of the benchmarks only their own
# objects (the libraries they link are the checked build's); each of our own sources once (moc's generated files
# are Qt's, and need the generator run first).
{
  ninja -C "$build" -t commands "${fuzz[@]}"
  ninja -C "$build" -t commands "${bench[@]}" | awk '/ -o bench\//'
} |
  awk -v gen="$build/" '/ -c [^ ]+\.(cpp|c)$/ && index($NF, gen) != 1 && !seen[$NF]++' |
  sed -e 's/ -MD -MT [^ ]* -MF [^ ]*//' -e 's/ -o [^ ]*/ -fsyntax-only/' >"$build/syntax-commands.txt"
echo "clang syntax check: $(wc -l <"$build/syntax-commands.txt") sources"
cd "$build"
tr '\n' '\0' <syntax-commands.txt | xargs -0 -P "$(nproc)" -n 1 sh -c
