#!/usr/bin/env bash
# Compiles, without code generation, every source the fuzz targets are built from with clang as the fuzz
# build does (scripts/fuzz.sh), so what only clang refuses is caught before it lands. The exit status is the
# verdict; the build folder holds nothing but CMake's configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TN_CLANG_CHECK_DIR:-$root/build-clang-check}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTN_FUZZ=ON -DTN_BUILD_TESTS=OFF >/dev/null
mapfile -t targets < <(awk '{ print $1 }' "$build/fuzz-targets.txt")
# The compile commands of those targets and of everything they link, each of our own sources once (moc's
# generated files are Qt's, and need the generator run first).
ninja -C "$build" -t commands "${targets[@]}" |
  awk -v gen="$build/" '/ -c [^ ]+\.(cpp|c)$/ && index($NF, gen) != 1 && !seen[$NF]++' |
  sed -e 's/ -MD -MT [^ ]* -MF [^ ]*//' -e 's/ -o [^ ]*/ -fsyntax-only/' >"$build/syntax-commands.txt"
echo "clang syntax check: $(wc -l <"$build/syntax-commands.txt") sources"
cd "$build"
tr '\n' '\0' <syntax-commands.txt | xargs -0 -P "$(nproc)" -n 1 sh -c
