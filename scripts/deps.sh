#!/usr/bin/env bash
# Installs the Debian packages Tunaro builds and tests with; quiet and quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libgl-dev libegl-dev libxkbcommon-dev
  libsqlite3-dev sqlite3 zlib1g-dev libmp3lame-dev libgd-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libtag1-dev libcdio-dev libcdio-paranoia-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  ffmpeg lame sox python3 python3-mutagen curl gzip libcdio-utils procps bc openssl
  libudev-dev cd-paranoia python3-pefile
  nginx-light wrk mpd mpc
  xvfb xclip
  xdotool desktop-file-utils librsvg2-bin
  chromium chromium-driver python3-selenium
)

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
