#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the benchmarks need.
# Safe to run twice; works as root without sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libfmt-dev libpolyclipping-dev libssl-dev
  libzip-dev zlib1g-dev zipcmp zipmerge ziptool
  libeigen3-dev libqhull-dev libnanoflann-dev
  libmagick++-dev libfreetype-dev fonts-dejavu-core libcli11-dev libutfcpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
