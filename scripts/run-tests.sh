#!/usr/bin/env bash
# Runs CTest inside a private D-Bus session with a throw-away, unlocked keyring,
# so tests of the secrets vault never touch the user's own keyring, and sealed from the desktop:
# the suite's own fonts, no platform theme or configuration folder of the user's.
# Usage: scripts/run-tests.sh [build dir] [ctest arguments...], e.g. -R '^ui/' for a part of the suite.
set -euo pipefail
build_dir=${1:-build}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The real agent programs the end-to-end tests drive (skipped by those tests when missing).
"$root/tests/peers/install.sh" "$build_dir/peers"

scratch=$(mktemp -d)
engine_state="$root/$build_dir/docker-engine"
# A private Docker engine when running as root and none answers; stopped on every way out.
trap 'rm -rf "$scratch"; "$root/scripts/test-docker-engine.sh" stop "$engine_state"' EXIT
if engine_host=$("$root/scripts/test-docker-engine.sh" start "$engine_state") && [ -n "$engine_host" ]; then
  export DOCKER_HOST="$engine_host"
fi
mkdir -p "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"

# shellcheck source=scripts/sealed-desktop.sh
. "$root/scripts/sealed-desktop.sh"
seal_desktop "$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_RUNTIME_DIR="$scratch/runtime"
export PLINDOR_UNDER_TEST=1

dbus-run-session -- bash -c '
  set -euo pipefail
  # A throw-away password creates and unlocks a fresh "login" keyring in the scratch data folder
  # (an empty one creates none, and storing an item would then ask for a prompt).
  eval "$(printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
  ctest --test-dir "'"$build_dir"'" --output-on-failure -j "$(nproc)" "$@"
' plindor-tests "$@"
