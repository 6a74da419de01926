#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 20).
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
[ "$seconds" -gt 0 ] || exit 0
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSENTRAVA_FUZZ=ON -DSENTRAVA_BENCH=OFF >/dev/null
if ! cmake --build "$build" --target help | grep -q '^sentrava_fuzzers'; then
  echo "fuzz: no fuzz targets"
  exit 0
fi
cmake --build "$build" -j "$(nproc)" --target sentrava_fuzzers
for f in "$build"/fuzz_* "$build"/*/fuzz_* "$build"/*/*/fuzz_* "$build"/*/*/*/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$build/seeds/$name"   # optional: filled by the target's own seed step
  echo "fuzz: $name for ${seconds}s"
  if [ -d "$seeds" ]; then
    "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "$seeds" >"$build/$name.log" 2>&1 \
      || { tail -50 "$build/$name.log"; exit 1; }
  else
    "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >"$build/$name.log" 2>&1 \
      || { tail -50 "$build/$name.log"; exit 1; }
  fi
done
