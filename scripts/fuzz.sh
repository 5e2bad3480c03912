#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) in their
# own build folder, then either runs each for a set time or replays the committed corpora.
#
#   scripts/fuzz.sh run      build, then fuzz every target for FUZZ_SECONDS (default 180)
#   scripts/fuzz.sh replay   build, then run every target once over its committed corpus
#   scripts/fuzz.sh build    build only
#
# FUZZ_TARGETS picks targets by name (space-separated; default all), FUZZ_PARALLEL how many run
# at once (default 2), FUZZ_JOBS the build's parallelism (default 2), FUZZ_BUILD_DIR the folder
# (default build-fuzz). New corpus entries, crash inputs and logs stay in the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=${1:-run}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-180}
parallel=${FUZZ_PARALLEL:-2}
jobs=${FUZZ_JOBS:-2}
fuzz_dir="$root/tests/fuzz"

if ! command -v clang++-15 > /dev/null; then
  echo "fuzz: clang++-15 is missing; run scripts/install-deps.sh (it installs clang-15 and libfuzzer-15-dev)" >&2
  exit 1
fi

CC=clang-15 CXX=clang++-15 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPLINDOR_TESTS=OFF -DPLINDOR_FUZZ=ON > /dev/null
cmake --build "$build_dir" -j "$jobs" --target fuzz_targets

all_targets=$(cd "$fuzz_dir/corpus" && ls)
targets=${FUZZ_TARGETS:-$all_targets}

export QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$fuzz_dir/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=$(command -v llvm-symbolizer-15 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

case "$mode" in
build)
  exit 0
  ;;
replay)
  regex="^fuzz/($(echo $targets | tr ' ' '|'))\$"
  exec ctest --test-dir "$build_dir" -R "$regex" --output-on-failure -j "$parallel"
  ;;
run)
  ;;
*)
  echo "usage: $0 [run|replay|build]" >&2
  exit 2
  ;;
esac

# One target: fuzzes for the set time, then prints its figures and any crash with its reproducer.
fuzz_one() {
  local name=$1
  local binary="$build_dir/fuzz/fuzz_$name"
  local corpus="$build_dir/fuzz-corpus/$name"
  local crashes="$build_dir/fuzz-crashes/$name"
  local log="$build_dir/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  local dict=()
  [ -f "$fuzz_dir/dict/$name.dict" ] && dict=(-dict="$fuzz_dir/dict/$name.dict")
  local status=0
  # Each input must finish within -timeout seconds; the first corpus folder receives new entries.
  "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${dict[@]}" "$corpus" "$fuzz_dir/corpus/$name" > "$log" 2>&1 || status=$?
  local execs per_second
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf '%-22s ok      %10s execs  %6s/s  corpus %s\n' "$name" "${execs:-?}" "${per_second:-?}" "$(ls "$corpus" | wc -l)"
    return 0
  fi
  printf '%-22s FAILED  %10s execs  %6s/s  (log: %s)\n' "$name" "${execs:-?}" "${per_second:-?}" "$log"
  grep -m1 -E 'ERROR: |runtime error:|fuzz property broken|ALARM' "$log" | sed 's/^/    /' || true
  for input in "$crashes"/*; do
    [ -e "$input" ] || continue
    echo "    reproduce: $binary $input"
  done
  return 1
}
export -f fuzz_one
export build_dir seconds fuzz_dir

failed=0
printf '%s\n' $targets | xargs -P "$parallel" -I{} bash -c 'fuzz_one "$@"' _ {} || failed=1
exit $failed
