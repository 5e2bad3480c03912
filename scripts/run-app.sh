#!/usr/bin/env bash
# Starts the application; without a display it uses Qt's offscreen platform and says so.
set -euo pipefail
build_dir=${1:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting Plindor on the offscreen platform (no window will be visible)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build_dir/bin/plindor" "$@"
