#!/usr/bin/env bash
# Installs what is needed, builds the launcher and runs it in a home of its own.
# Set DEMO_SECONDS to let it run longer; without a display it runs offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
root=$(realpath "$BUILD_DIR")/demo
rm -rf "$root"
mkdir -p "$root/home"
export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

launcher="$(realpath "$BUILD_DIR")/bundle/bin/quillon-launcher"
echo "Starting $launcher for ${DEMO_SECONDS:-5} seconds"
status=0
timeout "${DEMO_SECONDS:-5}" "$launcher" "$@" || status=$?
log="$XDG_DATA_HOME/Brennik GmbH/Quillon Online/quillon-launcher.log"
echo "--- $log"
cat "$log"
# timeout's 124 means the launcher was still running, which is what it does until it is closed.
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
  echo "launcher ended with code $status"
  exit "$status"
fi
