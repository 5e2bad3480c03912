#!/usr/bin/env bash
# Starts the application; without a display it uses Qt's offscreen platform and says so.
set -euo pipefail
build_dir=${1:-build}
# The rest goes to the app: the build folder is ours, not a link to open.
if [ "$#" -gt 0 ]; then shift; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting Plindor on the offscreen platform (no window will be visible)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build_dir/bin/plindor" "$@"
