#!/usr/bin/env bash
# Installs the pinned agent programs (package-lock.json beside this script) into <dest>/node_modules
# for the end-to-end tests. Quick when they are already there: a stamp named after the lock file's
# hash marks a finished install. Never fails the caller: without npm or its registry the tests that
# need these programs skip and say why.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: install.sh <destination folder>}

hash=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -c1-16)
stamp="$dest/.installed-$hash"
if [ -f "$stamp" ] && [ -x "$dest/node_modules/.bin/claude" ] && [ -x "$dest/node_modules/.bin/codex" ]; then
  exit 0
fi

if ! command -v npm > /dev/null; then
  echo "warning: npm not found; the end-to-end tests with the real agents will skip" >&2
  exit 0
fi

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
rm -f "$dest"/.installed-*
cp "$here/package.json" "$here/package-lock.json" "$dest/"
echo "Installing the pinned agent programs into $dest"
if ! (cd "$dest" && NPM_CONFIG_UPDATE_NOTIFIER=false NPM_CONFIG_FUND=false NPM_CONFIG_AUDIT=false \
        timeout 900 npm ci --no-audit --no-fund --loglevel=error > "$dest/npm-ci.log" 2>&1); then
  echo "warning: npm ci failed (see $dest/npm-ci.log); the end-to-end tests with the real agents will skip" >&2
  exit 0
fi
touch "$stamp"
