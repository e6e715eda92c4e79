#!/usr/bin/env bash
# Installs every Debian package that the build and the demo need; with --tests also
# what only the tests use: the games partitions' file systems, made on loop devices and
# mounted through FUSE (their packages bring a setuid fusermount3), a real X server with
# the window managers that the box rows run on it (metacity and xfwm4 inside a D-Bus
# session of their own), openssl, which makes the TLS test server's certificates, and
# strace, which shows what a launcher's self-check opens and starts.
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qttools5-dev-tools
  libcrypto++-dev libboost-dev liblzma-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev
  fonts-liberation2 python3 tzdata
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(exfatprogs exfat-fuse ntfs-3g fusefat dosfstools fuse3 util-linux xvfb xauth
    openbox metacity xfwm4 dbus-daemon openssl strace)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
