#!/bin/sh
# Makes a 720x576 interlaced and a 1920x1080 MPEG-2 stream (ffmpeg's mpeg2video, I/P/B) and
# times our core against libavcodec's decoder on each, pinned to the last core.
#   bench/mpeg2/run.sh [BUILD_DIR] [RUNS]   (default build/release, 9 runs)
set -eu
build=${1:-build/release}
runs=${2:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v 100 \
       -c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -b:v 6M -f mpeg2video "$tmp/sd.m2v"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 50 \
       -c:v mpeg2video -g 12 -bf 2 -b:v 15M -f mpeg2video "$tmp/hd.m2v"
. "$(dirname "$0")/../support/pin.sh"
$pin "$build/bench/mpeg2/mpeg2_decode" --runs "$runs" "$tmp/sd.m2v"
$pin "$build/bench/mpeg2/mpeg2_decode" --runs "$runs" "$tmp/hd.m2v"
