#!/usr/bin/env bash
# Installs the Debian packages Tunaro builds and tests with; quiet and quick when all are present.
#   scripts/deps.sh          what building, testing, running (scripts/run.sh) and fuzzing take
#   scripts/deps.sh --build  only what a build without tests and benchmarks takes (the README's Install)
set -euo pipefail

# A build of the programs and their resources, and a .deb made of it (cpack: file, dpkg-shlibdeps).
build_packages=(
  build-essential cmake ninja-build pkg-config file
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev libegl-dev libxkbcommon-dev
  libsqlite3-dev zlib1g-dev libmp3lame-dev libgd-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libcdio-dev libcdio-paranoia-dev libssl-dev libudev-dev
  librsvg2-bin
)
# The tests, their oracles and peers, the benchmarks, the fuzz build and scripts/run.sh.
other_packages=(
  ccache git sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev libtag1-dev
  clang libclang-rt-14-dev lld
  ffmpeg lame sox python3 python3-mutagen curl gzip libcdio-utils procps bc openssl strace
  cd-paranoia python3-pefile e2fsprogs xfsprogs fusefat dosfstools
  nginx-light wrk mpd mpc
  xvfb xclip
  xdotool desktop-file-utils lintian
  chromium chromium-driver python3-selenium
)

case "${1:-}" in
  --build) packages=("${build_packages[@]}") ;;
  "") packages=("${build_packages[@]}" "${other_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [--build]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
