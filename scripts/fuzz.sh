#!/bin/sh
# Runs each libFuzzer target, FUZZ_JOBS at a time (default: the number of cores), and fails on
# any sanitizer report. Each target runs FUZZ_SECONDS; without it, the targets share a wall
# time of FUZZ_BUDGET seconds (default 120), at least 5 seconds each, so that CI's fuzzing
# time stays put as targets are added. Longer runs: FUZZ_SECONDS=600 scripts/fuzz.sh.
# Beside another run (the tests, in scripts/test.sh): once the file FUZZ_LATE_FILE exists, a
# target that starts replays its seeds and fuzzes only FUZZ_LATE_SECONDS (default 2).
#   scripts/fuzz.sh [build-folder]
# With a build folder (configured with -DSENTRAVA_FUZZ=ON, as scripts/test.sh does), the
# targets of that build run; without one, a clang build of its own is made in build/fuzz.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-}

# Every sanitizer's report starts with one of these; libFuzzer stops at the first one, but a
# report printed by another thread or at exit fails the run as well.
reports='^==[0-9]*==ERROR: |runtime error: |^SUMMARY: [A-Za-z]*Sanitizer|^==[0-9]*==WARNING: [A-Za-z]*Sanitizer'

if [ "${1:-}" = --one ]; then
  # One target: scripts/fuzz.sh --one <build> <program>; prints one summary line.
  build=$2 f=$3
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  seeds="$build/seeds/$name"   # the target's seeds, when it has any
  log="$build/$name.log"
  # libFuzzer writes what it finds (crash-*, slow-unit-*, timeout-*, oom-*) into the current
  # folder, which is the source tree here: into the build folder instead.
  artifacts="$build/artifacts/$name"
  # Started after the run beside it ended (FUZZ_LATE_FILE exists): only FUZZ_LATE_SECONDS.
  if [ -n "${FUZZ_LATE_FILE:-}" ] && [ -e "$FUZZ_LATE_FILE" ]; then
    seconds=${FUZZ_LATE_SECONDS:-2}
  fi
  mkdir -p "$corpus" "$artifacts"
  set -- "$corpus"
  [ -d "$seeds" ] && set -- "$corpus" "$seeds"
  # libFuzzer ends once the whole seconds since its start exceed -max_total_time, that is one
  # second after it: one less gives the target the time asked for (0 would mean no limit).
  limit=$(( seconds > 1 ? seconds - 1 : 1 ))
  status=0
  start=$(date +%s%N)
  "$f" -max_total_time="$limit" -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" \
    >"$log" 2>&1 || status=$?
  wall=$(( ($(date +%s%N) - start) / 1000000 ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ] || grep -Eq "$reports" "$log"; then
    printf 'fuzz: %s FAILED (exit %s); its findings in %s; the end of %s:\n' "$name" "$status" \
      "$artifacts" "$log"
    tail -40 "$log"
    exit 1
  fi
  printf 'fuzz: %-34s %10s runs in %ss (%s ms from start to exit)\n' "$name" "${runs:-?}" "$seconds" "$wall"
  exit 0
fi

[ "${seconds:-1}" -gt 0 ] || exit 0
if [ $# -gt 0 ]; then
  build=$1
else
  build=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSENTRAVA_FUZZ=ON -DSENTRAVA_TESTS=OFF -DSENTRAVA_BENCH=OFF >/dev/null
fi
if ! cmake --build "$build" --target help | grep '^sentrava_fuzzers' >/dev/null; then
  echo "fuzz: no fuzz targets in $build (configure it with -DSENTRAVA_FUZZ=ON)"
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target sentrava_fuzzers

jobs=${FUZZ_JOBS:-$(nproc)}
targets=$(find "$build" -type f -name 'fuzz_*' -perm -u+x | wc -l)
if [ -z "$seconds" ]; then
  seconds=$(( ${FUZZ_BUDGET:-120} * jobs / (targets > 0 ? targets : 1) ))
  [ "$seconds" -ge 5 ] || seconds=5
fi
export FUZZ_SECONDS=$seconds
echo "fuzz: $targets targets, $jobs at a time, ${seconds}s each"
# Largest seed folder first: a target replays all its seeds before its time counts, and the
# H.264 ones (whole corpora of streams) take longest; started first, they do not end the run.
by_seeds() {
  while read -r f; do
    seeds="$build/seeds/$(basename "$f")"
    size=0
    [ -d "$seeds" ] && size=$(du -sk "$seeds" | cut -f1)
    printf '%s %s\n' "$size" "$f"
  done | sort -k1,1nr -k2 | cut -d' ' -f2-
}
if find "$build" -type f -name 'fuzz_*' -perm -u+x | by_seeds |
     xargs -n 1 -P "$jobs" "$0" --one "$build"; then
  echo "fuzz: every target ran without a sanitizer report"
else
  echo "fuzz: a target failed (its lines above)"
  exit 1
fi
