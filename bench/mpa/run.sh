#!/bin/sh
# Makes a 60 s stereo Layer II stream (48 kHz, 192 kbit/s, ffmpeg's mp2 encoder) and times our
# decoder against libavcodec's on it, pinned to the last core this shell may use.
#   bench/mpa/run.sh [BUILD_DIR] [RUNS]   (default build/release, 15 runs)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
runs=${2:-15}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*440*(1+mod(floor(4*t)\,5)/8)*t)+0.05*random(0)|0.3*sin(2*PI*330*t)+0.1*sin(2*PI*5000*t)*exp(-20*mod(t\,0.3)):s=48000:d=60" \
  -c:a mp2 -b:a 192k -f mp2 "$tmp/stereo60.mp2"
. "$(dirname "$0")/../support/pin.sh"
$pin "$build/bench/mpa/mpa_decode" --runs "$runs" "$tmp/stereo60.mp2"
