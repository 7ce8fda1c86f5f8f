#!/usr/bin/env bash
# Installs every Debian package the build needs and, with --tests, what the tests and CI need too.
# Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache clang-format patch
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libgl-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  xvfb xauth
  python3-fonttools unzip util-linux zlib1g-dev binutils
  locales
)
# The test command's extras: a real DAW (Ardour 7, headless) and sox for its renders.
if [ "${1:-}" = "--tests" ]; then
  packages+=(ardour sox)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -y -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
