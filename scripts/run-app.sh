#!/usr/bin/env bash
# Starts the application; without a display it uses Qt's offscreen platform and says so.
set -euo pipefail
build_dir=${1:-build}
# The rest goes to the app: the build folder is ours, not a link to open.
if [ "$#" -gt 0 ]; then shift; fi
# The help and version texts start nothing, so there is nothing to say about a display.
starts_app=true
for argument in "$@"; do
  case $argument in
    -h|-\?|--help|--help-all|-v|--version) starts_app=false ;;
  esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if $starts_app; then
    echo "No display found: starting Plindor on the offscreen platform (no window will be visible)."
  fi
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build_dir/bin/plindor" "$@"
