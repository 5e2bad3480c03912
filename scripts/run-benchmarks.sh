#!/usr/bin/env bash
# Runs every benchmark executable of a release build, one after the other.
set -euo pipefail
build_dir=${1:-build-release}
export QT_QPA_PLATFORM=offscreen
status=0
for bench in $(find "$build_dir/bench" -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$bench")"
  "$bench" || status=1
done
exit $status
