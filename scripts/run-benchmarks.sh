#!/usr/bin/env bash
# Runs every benchmark executable of a release build, one after the other.
set -euo pipefail
build_dir=${1:-build-release}
export QT_QPA_PLATFORM=offscreen
# The Docker benchmark's engine: a private one, as for the tests, when running as root and none answers.
root=$(cd "$(dirname "$0")/.." && pwd)
engine_state="$root/$build_dir/docker-engine"
trap '"$root/scripts/test-docker-engine.sh" stop "$engine_state"' EXIT
if engine_host=$("$root/scripts/test-docker-engine.sh" start "$engine_state") && [ -n "$engine_host" ]; then
  export DOCKER_HOST="$engine_host"
fi
status=0
for bench in $(find "$build_dir/bench" -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$bench")"
  "$bench" || status=1
done
exit $status
