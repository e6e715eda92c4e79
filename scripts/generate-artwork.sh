#!/usr/bin/env bash
# Builds the artwork generator and redraws the built-in images into
# launcher/resources/images/launcher/. Needs the font "Liberation Sans" (fonts-liberation2).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target launcher_artwork
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/launcher/resources/launcher_artwork" launcher/resources/images/launcher
