#!/usr/bin/env bash
# Installs what is needed, builds the launcher, publishes a small demo client on a
# local demo CDN (127.0.0.1) and runs the launcher against it in a home of its own,
# as at a first launch: it shows its window, installs the client, starts it with its
# parameters and ends. The demo then prints what the client received. Without a
# display the launcher runs offscreen. Extra arguments go to the launcher.
#
#   DEMO_START               the launcher's start option, --first-launch by default;
#                            --show-ui waits for a click on the tile instead and, on a
#                            display, runs until the window is closed
#   DEMO_SECONDS             ends the launcher after that many seconds; 60 by default,
#                            except for --show-ui on a display
#   DEMO_CDN_KIB_PER_SECOND  serves the demo CDN at that rate (all downloads together),
#                            so that the installation can be watched in the window
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only what the demo runs: the launcher with its catalogue, and the publish tool.
bash scripts/build.sh quillon-launcher quillon-publish
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
root="$BUILD_DIR/demo"
rm -rf "$root"
mkdir -p "$root/home" "$root/client/bin" "$root/client/data" "$root/cdn"

# The demo client: a start script that writes its working directory and each of its
# arguments, one per line, into the file named by QUILLON_DEMO_CLIENT_OUTPUT, and
# some data of several chunks.
cat > "$root/client/bin/quillon" <<'CLIENT'
#!/bin/sh
{
  echo "working directory: $(pwd)"
  for argument in "$@"; do echo "argument: $argument"; done
} > "${QUILLON_DEMO_CLIENT_OUTPUT:-/dev/stdout}"
CLIENT
chmod +x "$root/client/bin/quillon"
head -c $((24 * 1024 * 1024)) /dev/urandom > "$root/client/data/world.pak"
echo "Welcome to Quillon Online." > "$root/client/data/readme.txt"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port/"
"$BUILD_DIR/launcher/tools/quillon-publish" --source "$root/client" --output "$root/cdn" \
  --name "Quillon Online" --directory quillon --version 1 --base-url "$base" --preset 0 \
  --install-automatically --parameter "--world=demo" --parameter "--player=Quillon Player" >/dev/null

# Three news banners for the window's hint area: a hints document and its pictures on the
# demo CDN, named by the launcher configuration.
python3 - "$root/cdn" "$base" <<'PY'
import json, struct, sys, zlib
cdn, base = sys.argv[1], sys.argv[2]
def png(path, width, height, top, bottom):
    rows = b""
    for y in range(height):
        colour = bytes(int(a + (b - a) * y / (height - 1)) for a, b in zip(top, bottom))
        rows += b"\0" + colour * width
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
banners = [("cat1", "<b>Patch 1.4.2</b> is out", (181, 69, 42), (60, 20, 10)),
           ("cat2", "The autumn tournament", (47, 125, 140), (10, 40, 50)),
           ("cat3", "Community night", (106, 76, 156), (30, 20, 50))]
hints = []
for category, text, top, bottom in banners:
    png(f"{cdn}/{category}.png", 290, 80, top, bottom)
    hints.append({"title": category, "richText": text, "category": category,
                  "imageUrl": f"{base}{category}.png", "url": "https://www.quillon-online.example/news"})
with open(f"{cdn}/hints.json", "w") as out:
    json.dump(hints, out, indent=2)
with open(f"{cdn}/launcher.json") as source:
    configuration = json.load(source)
configuration["hints"] = f"{base}hints.json"
with open(f"{cdn}/launcher.json", "w") as out:
    json.dump(configuration, out, indent=2)
PY

if [ -n "${DEMO_CDN_KIB_PER_SECOND:-}" ]; then
  # Python's HTTP server, with every answer paced so that all of them together keep
  # to the rate.
  cat > "$root/slow-cdn.py" <<'SERVER'
import functools, http.server, sys, threading, time

port, directory, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]) * 1024
lock = threading.Lock()
next_slot = [time.monotonic()]

class PacedHandler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, output):
        while True:
            block = source.read(16 * 1024)
            if not block:
                return
            with lock:
                now = time.monotonic()
                next_slot[0] = max(next_slot[0], now) + len(block) / rate
                wait = next_slot[0] - now
            time.sleep(wait)
            output.write(block)

handler = functools.partial(PacedHandler, directory=directory)
http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
SERVER
  python3 "$root/slow-cdn.py" "$port" "$root/cdn" "$DEMO_CDN_KIB_PER_SECOND" >"$root/cdn.log" 2>&1 &
else
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/cdn" >"$root/cdn.log" 2>&1 &
fi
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

export QUILLON_DEMO_CLIENT_OUTPUT="$root/client-received.txt"
start="${DEMO_START:---first-launch}"
# A window that waits for clicks is left to the person in front of it; offscreen nobody
# can close it.
limit=(timeout "${DEMO_SECONDS:-60}")
if [ -z "${DEMO_SECONDS:-}" ] && [ "$start" = "--show-ui" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  limit=()
fi
if [ ${#limit[@]} -eq 0 ]; then
  echo "Demo CDN at $base; starting the launcher with $start (until its window is closed)"
else
  echo "Demo CDN at $base; starting the launcher with $start (at most ${limit[1]} seconds)"
fi
status=0
"${limit[@]}" "$bin/quillon-launcher" "$start" "$@" || status=$?
data="$XDG_DATA_HOME/Brennik GmbH/Quillon Online"
echo "--- log: $data/quillon-launcher.log"
cat "$data/quillon-launcher.log"
echo "--- requests served by the demo CDN"
grep -o '"GET [^"]*"' "$root/cdn.log" | sort | uniq -c | sed 's/^ *//' || true
# The client runs detached; give it a moment to write what it received.
for _ in $(seq 50); do
  [ -s "$QUILLON_DEMO_CLIENT_OUTPUT" ] && break
  sleep 0.1
done
echo "--- what the demo client received"
cat "$QUILLON_DEMO_CLIENT_OUTPUT" 2>/dev/null || echo "(the client was not started)"
# timeout's 124 means the launcher was still running: it waits for the user when it
# starts no client.
echo "launcher ended with code $status"
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
  exit "$status"
fi
