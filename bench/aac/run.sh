#!/bin/sh
# Makes a 60 s stereo 128 kbit/s ADTS stream with ffmpeg and prints our decode speed and its
# ratio against `ffmpeg -threads 1` decoding the same stream to null.
#   bench/aac/run.sh [BUILD_DIR]   (default build/dev)
set -eu
build=${1:-build/dev}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "anoisesrc=d=60:c=pink:r=44100:a=0.2,pan=stereo|c0=c0|c1=0.7*c0" \
  -f lavfi -i "sine=f=440:r=44100:d=60" -filter_complex "[0][1]amix=inputs=2" \
  -ac 2 -c:a aac -b:a 128k -f adts "$tmp/stereo60.aac"
"$build/bench/aac/aac_decode" --ratio "$tmp/stereo60.aac"
