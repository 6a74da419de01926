#!/bin/sh
# Installs what is missing, builds the programs, installs them into build/run/stage and
# runs the monitor in the foreground. Ctrl-C stops it and the servers it started.
#   SENTRAVA_BUILD=<folder>   (default: build/run)
set -eu
cd "$(dirname "$0")/.."

./scripts/setup.sh

build=${SENTRAVA_BUILD:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTRAVA_TESTS=OFF -DSENTRAVA_BENCH=OFF > /dev/null
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$build/stage" > /dev/null

echo "Installed into $build/stage; starting the monitor (Ctrl-C stops it)."
exec "$build/stage/bin/ArvencoSentravaMonitor"
