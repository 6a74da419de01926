#!/bin/sh
# Installs what is missing, configures, builds and runs every test.
#   SENTRAVA_SANITIZE=address|thread|none  (default: address, i.e. ASan + UBSan)
#   CTEST_JOBS=<n>                          (tests at a time; default: three per core)
#   FUZZ_SECONDS=<n>                        (per fuzz target; default: a share of FUZZ_BUDGET,
#                                            120 s in all; 0 skips fuzzing)
# With the default, one clang build serves the tests and the fuzz targets (same objects).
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
# The tests spend much of their time waiting on sockets, child processes and pipelines (at one
# test per core, 1.2 of 2 cores are busy): three at a time per core keep the cores busy.
ctest --test-dir "$build" --output-on-failure -j "${CTEST_JOBS:-$((jobs * 3))}"
phase tests

if [ "$fuzz" = ON ]; then
  ./scripts/fuzz.sh "$build"
  phase fuzzing
fi
