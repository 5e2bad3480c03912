#!/usr/bin/env bash
# Times a cold debug build the way a small CI machine sees it: a fresh copy of the tree, a fresh
# build folder, no compiler cache, two cores. Prints the wall time of the configure and the build.
#   scripts/bench-build.sh [<build target>...]   (default: everything `make test` builds)
# BENCH_CPUS picks the cores (default 0,1); BENCH_REV=<commit> builds that commit instead of the
# working tree; BENCH_KEEP=1 keeps the copy (and the build's .ninja_log) for a look afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${BENCH_CPUS:-0,1}
jobs=$(taskset -c "$cpus" nproc)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plindor-bench-build.XXXXXX")
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  echo "keeping $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi

mkdir "$scratch/src"
if [ -n "${BENCH_REV:-}" ]; then
  git -C "$root" archive "$BENCH_REV" | tar -C "$scratch/src" -xf -
else
  # The working tree as it is (uncommitted changes too), without build folders or anything ignored.
  git -C "$root" ls-files -z --cached --others --exclude-standard \
    | (cd "$root" && xargs -0 -I{} sh -c '[ -e "$1" ] && printf "%s\0" "$1"' _ {}) \
    | tar -C "$root" --null -T - -cf - | tar -C "$scratch/src" -xf -
fi

export CCACHE_DISABLE=1
targets=()
for t in "$@"; do targets+=(--target "$t"); done

# Wall time is what CI waits for; the CPU time (user + system of every compiler and linker) tells
# whether a change helped when the machine is shared and the wall time wobbles with the load.
TIMEFORMAT='%R %U %S'
{ time taskset -c "$cpus" cmake -S "$scratch/src" -B "$scratch/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCCACHE_PROGRAM=CCACHE_PROGRAM-NOTFOUND > /dev/null; } 2> "$scratch/configure.time"
{ time taskset -c "$cpus" cmake --build "$scratch/build" -j "$jobs" "${targets[@]}" \
    > "$scratch/build.log" 2>&1; } 2> "$scratch/build.time" \
  || { tail -n 40 "$scratch/build.log"; echo "bench-build: the build failed" >&2; exit 1; }

report() { awk -v what="$1" '{ printf "  %-9s %7.1f s wall, %7.1f s CPU\n", what, $1, $2 + $3 }' "$2"; }
printf 'cold debug build on cores %s (-j%d, ccache off)%s\n' "$cpus" "$jobs" \
  "$([ $# -gt 0 ] && printf ', targets: %s' "$*")"
report configure "$scratch/configure.time"
report build "$scratch/build.time"
printf '  load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
