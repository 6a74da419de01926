#!/bin/sh
# Installs what is missing, configures, builds and runs every test.
#   SENTRAVA_SANITIZE=address|thread|none  (default: address, i.e. ASan + UBSan)
#   FUZZ_SECONDS=<n>                        (default: 20 per fuzz target; 0 skips fuzzing)
set -eu
cd "$(dirname "$0")/.."

./scripts/setup.sh

sanitize=${SENTRAVA_SANITIZE:-address}
[ "$sanitize" = none ] && sanitize=""
build=build/test${sanitize:+-$sanitize}
jobs=$(nproc)

# Line tables only (-g1): sanitizer reports keep their file and line, the build is faster.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRAVA_SANITIZE="$sanitize" \
      -DSENTRAVA_BENCH=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

./scripts/fuzz.sh
