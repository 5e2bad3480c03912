#!/usr/bin/env bash
# Renders the main window (1400×900) with fixture projects (idle, running, failing, a server with
# mirrored projects), its sheets, the settings window, the tray panel, Mission Control (a new user,
# a busy day), the Activity page, the Browser window's states and the Sandboxes page (engine up and down) on the offscreen
# platform into PNG files, for review by eye.
# Usage: scripts/screenshots.sh [build dir] [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
out=${2:-$build_dir/screenshots}
cd "$root"

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build_dir" --target shell_screenshots dashboard_screenshots browser_screenshots sandboxes_screenshots >/dev/null

mkdir -p "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/shell/shell_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/dashboard/dashboard_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/browser/browser_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/sandboxes/sandboxes_screenshots" "$out"
