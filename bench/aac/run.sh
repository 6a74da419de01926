#!/bin/sh
# Makes the benchmark's two 60 s streams (stereo 128 kbit/s and 5.1 320 kbit/s, ffmpeg's native
# encoder) and times our decoder against libavcodec's on them, pinned to the last core.
#   bench/aac/run.sh [BUILD_DIR] [RUNS]   (default build/release, 15 runs)
# Build without sanitizers: cmake -DCMAKE_BUILD_TYPE=Release -DSENTRAVA_SANITIZE= ...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
runs=${2:-15}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$here/../../scripts/fixtures/aac-bench-streams.sh" "$tmp"
. "$(dirname "$0")/../support/pin.sh"
$pin "$build/bench/aac/aac_decode" --runs "$runs" "$tmp/stereo60.aac" "$tmp/surround60.aac"
