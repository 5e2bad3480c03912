#!/usr/bin/env bash
# Opens the dashboard page, served over fixture projects, in headless Chromium; saves a
# screenshot and checks that the page shows the projects' live runs with markup escaped.
# Usage: scripts/dashboard-screenshot.sh [build dir] [output png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
out=${2:-$build_dir/dashboard.png}
cd "$root"

if ! command -v chromium >/dev/null; then
  echo "Installing Debian's chromium"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y --no-install-recommends chromium >/dev/null
  else
    sudo apt-get install -y --no-install-recommends chromium >/dev/null
  fi
fi

cmake --build "$build_dir" --target dashboard_fixture >/dev/null

scratch=$(mktemp -d)
fixture_pid=
cleanup() {
  if [ -n "$fixture_pid" ]; then kill "$fixture_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

"$build_dir/tests/server/dashboard_fixture" >"$scratch/fixture.out" &
fixture_pid=$!
for _ in $(seq 1 100); do
  grep -q '^TOKEN ' "$scratch/fixture.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$scratch/fixture.out")
token=$(sed -n 's/^TOKEN //p' "$scratch/fixture.out")
if [ -z "$port" ] || [ -z "$token" ]; then
  echo "the fixture server did not start" >&2
  exit 1
fi

# The token rides in the fragment, as in the application's own link.
url="http://127.0.0.1:$port/#token=$token"
browser=(chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run
         --user-data-dir="$scratch/profile" --window-size=1280,900 --virtual-time-budget=5000)

"${browser[@]}" --screenshot="$out" "$url" 2>/dev/null
"${browser[@]}" --dump-dom "$url" 2>/dev/null >"$scratch/dom.html"

status=0
for expected in 'SHOP-101' 'SHOP-99' 'API-7' '&lt;img src=x onerror=alert(1)&gt;'; do
  if ! grep -qF -- "$expected" "$scratch/dom.html"; then
    echo "the dashboard does not show: $expected" >&2
    status=1
  fi
done
if grep -qF '<img src=x' "$scratch/dom.html"; then
  echo "a message's markup was inserted as markup" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "Saved $out"
exit "$status"
