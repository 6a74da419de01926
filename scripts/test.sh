#!/bin/sh
# Installs what is missing, configures, builds and runs every test.
#   SENTRAVA_SANITIZE=address|thread|none  (default: address, i.e. ASan + UBSan)
#   CTEST_JOBS=<n>                          (tests at a time; default: three per core)
#   FUZZ_SECONDS=<n>                        (per fuzz target; default: a share of FUZZ_BUDGET,
#                                            120 s in all; 0 skips fuzzing)
# With the default, one clang build serves the tests and the fuzz targets (same objects), and
# the fuzz targets run beside the tests.
set -eu
cd "$(dirname "$0")/.."

# Each phase's wall time is printed at its end (the CI time is their sum).
phase_start=$(date +%s)
phase() {
  now=$(date +%s)
  echo "ci: $1 took $((now - phase_start)) s"
  phase_start=$now
}

./scripts/setup.sh
phase setup

sanitize=${SENTRAVA_SANITIZE:-address}
[ "$sanitize" = none ] && sanitize=""
build=build/test${sanitize:+-$sanitize}
jobs=$(nproc)

fuzz=OFF
if [ "$sanitize" = address ]; then
  fuzz=ON
  build=build/test-address-clang
  export CC=clang CXX=clang++
fi

# Line tables only (-g1): sanitizer reports keep their file and line, the build is faster.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRAVA_SANITIZE="$sanitize" \
      -DSENTRAVA_FUZZ="$fuzz" -DSENTRAVA_BENCH=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
phase configure
cmake --build "$build" -j "$jobs"
phase build
# The fuzz targets run beside the tests at the lowest priority (SCHED_IDLE where chrt has it),
# so they never take a core a test wants: two per core at a time, each with its share of
# FUZZ_BUDGET of wall time (at least 5 s). The tests keep the cores busy for most of their run,
# so a target beside them spends its time waiting, mostly to replay its seeds; one that starts
# after the tests replays its seeds and fuzzes 2 s (FUZZ_LATE_SECONDS): at the full time each,
# the last targets ran on a minute or more after the tests.
fuzz_pid=""
tests_ended="$PWD/$build/tests-ended"  # made when the tests end (FUZZ_LATE_FILE)
if [ "$fuzz" = ON ]; then
  idle=""
  command -v chrt >/dev/null 2>&1 && chrt --idle 0 true 2>/dev/null && idle="chrt --idle 0"
  rm -f "$tests_ended"
  late="$tests_ended"
  [ -z "${FUZZ_SECONDS:-}" ] || late=""  # a time asked for is each target's whole time
  FUZZ_JOBS=${FUZZ_JOBS:-$((jobs * 2))} FUZZ_LATE_FILE="$late" \
    $idle nice -n 19 ./scripts/fuzz.sh "$build" \
    >"$build/fuzz-run.log" 2>&1 &
  fuzz_pid=$!
fi

# The tests spend much of their time waiting on sockets, child processes and pipelines (at one
# test per core, 1.2 of 2 cores are busy): three at a time per core keep the cores busy.
# One "pace" slot per core (two at least: a page test takes two) for the tests that keep a
# pace (see SENTRAVA_TEST_PACED and SENTRAVA_TEST_PAGES).
pace=$jobs
[ "$pace" -ge 2 ] || pace=2
slots=$(seq 0 $((pace - 1)) | sed 's/.*/{"id":"&","slots":1}/' | paste -sd, -)
printf '{"version":{"major":1,"minor":0},"local":[{"pace":[%s]}]}\n' "$slots" >"$build/pace.json"
tests=0
ctest --test-dir "$build" --output-on-failure -j "${CTEST_JOBS:-$((jobs * 3))}" \
      --resource-spec-file "$PWD/$build/pace.json" || tests=$?
phase tests
touch "$tests_ended"

fuzzing=0
if [ -n "$fuzz_pid" ]; then
  wait "$fuzz_pid" || fuzzing=$?
  cat "$build/fuzz-run.log"
  phase "fuzzing (its part after the tests)"
fi
# What failed, once more at the very end, where a reader of a long log looks first: each
# failed check of a test program (GoogleTest's and Python's), then each failed fuzz target.
if [ "$tests" -ne 0 ] && [ -f "$build/Testing/Temporary/LastTest.log" ]; then
  echo "ci: the failed checks, again:"
  grep -E -A 8 ': Failure$|^FAIL: |^ERROR: |\[  FAILED  \] [A-Za-z_]' \
    "$build/Testing/Temporary/LastTest.log" | cut -c1-300 | head -150
fi
if [ "$fuzzing" -ne 0 ]; then
  echo "ci: the failed fuzz targets, again:"
  grep -A 45 ' FAILED (exit' "$build/fuzz-run.log" | cut -c1-300 | head -100
fi
[ "$tests" -eq 0 ] || { echo "ci: the tests failed"; exit 1; }
[ "$fuzzing" -eq 0 ] || { echo "ci: fuzzing failed"; exit 1; }
