#!/usr/bin/env bash
# Installs what is needed, builds the launcher, publishes a small demo client on a
# local demo CDN (127.0.0.1) and runs the launcher against it in a home of its own.
# DEMO_SECONDS sets how long the launcher runs; without a display it runs offscreen.
# Extra arguments go to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
root="$BUILD_DIR/demo"
rm -rf "$root"
mkdir -p "$root/home" "$root/client/bin" "$root/client/data" "$root/cdn"

# The demo client: a start script and some data of several chunks.
printf '#!/bin/sh\necho "Quillon Online demo client started with: $*"\n' > "$root/client/bin/quillon"
chmod +x "$root/client/bin/quillon"
head -c $((24 * 1024 * 1024)) /dev/urandom > "$root/client/data/world.pak"
echo "Welcome to Quillon Online." > "$root/client/data/readme.txt"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port/"
"$BUILD_DIR/launcher/tools/quillon-publish" --source "$root/client" --output "$root/cdn" \
  --name "Quillon Online" --directory quillon --version 1 --base-url "$base" --preset 0 >/dev/null

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/cdn" >"$root/cdn.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('${base}launcher.json')" 2>/dev/null && break
  sleep 0.1
done

bin="$BUILD_DIR/bundle/bin"
cat > "$bin/launchersettings.ini" <<INI
[URLS]
launcherConfiguration=${base}launcher.json
cdnDiagnosticsTrace=
appendNocacheToPackageUrls=false

[DIRECTORIES]
packages=packages

[FILES]
packageFile=package.json
partialPackageFile=partial-package.json
assetFile=assets.json

[TIMING]
waitNotificationTimeout=500
downloadErrorTimeout=10000
clientStartTimeout=30000

INI
trap 'kill $server 2>/dev/null || true; rm -f "$bin/launchersettings.ini"' EXIT

export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

echo "Demo CDN at $base; starting the launcher for ${DEMO_SECONDS:-5} seconds"
status=0
timeout "${DEMO_SECONDS:-5}" "$bin/quillon-launcher" "$@" || status=$?
data="$XDG_DATA_HOME/Brennik GmbH/Quillon Online"
echo "--- log: $data/quillon-launcher.log"
cat "$data/quillon-launcher.log"
echo "--- requests served by the demo CDN"
grep -o '"GET [^"]*"' "$root/cdn.log" || true
# timeout's 124 means the launcher was still running, which it does until it is closed.
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
  echo "launcher ended with code $status"
  exit "$status"
fi
