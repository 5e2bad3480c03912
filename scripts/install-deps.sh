#!/usr/bin/env bash
# Installs the Debian packages Plindor needs to build, test and run.
# Idempotent: silent when everything is present; runs apt-get update only when it must install.
# With --bench it also installs the programs the benchmarks compare against, and the X server
# (Xvfb) on which bench_idle shows the window.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-websockets-dev qt6-charts-dev qt6-svg-dev
  qt6-image-formats-plugins
  qcoro-qt6-dev libyaml-dev libsecret-1-dev libvterm-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring nodejs npm docker.io iproute2 chromium curl qt6ct
  fonts-dejavu-core  # the fonts of the tests (tests/fonts/fonts.conf)
  clang-15 libfuzzer-15-dev
)
if [ "${1:-}" = --bench ]; then
  packages+=(jq nginx-light libsimdjson-dev xvfb)
fi

missing=()
for p in "${packages[@]}"; do
  # Some Node.js builds bring npm along instead of depending on Debian's package.
  if [ "$p" = npm ] && command -v npm > /dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
