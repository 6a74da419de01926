#!/bin/sh
# Makes a 60 s 5.1 AC-3 stream (48 kHz, 640 kbit/s, ffmpeg's ac3 encoder) and times our
# decoder against libavcodec's on it, pinned to the last core this shell may use.
#   bench/ac3/run.sh [BUILD_DIR] [RUNS]   (default build/release, 15 runs)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
runs=${2:-15}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tone() { echo "0.25*sin(2*PI*$1*(1+mod(floor(4*t)\,5)/8)*t)+0.05*sin(2*PI*$(($1 * 9))*t)"; }
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=$(tone 440)|$(tone 330)|$(tone 550)|0.3*sin(2*PI*50*t)|$(tone 660)|$(tone 770):s=48000:d=60:c=5.1" \
  -c:a ac3 -b:a 640k -f ac3 "$tmp/surround60.ac3"
. "$(dirname "$0")/../support/pin.sh"
$pin "$build/bench/ac3/ac3_decode" --runs "$runs" "$tmp/surround60.ac3"
