#!/bin/sh
# Makes a 720x576 interlaced and a 1920x1080 MPEG-2 stream (ffmpeg's mpeg2video, I/P/B) and
# times our core against libavcodec's decoder on each, pinned to the last core; then a 1080i
# 4:2:0 stream at 20 Mbit/s carried in a transport stream (its video extracted with -c copy)
# through the flat mpvdec_* interface against libavcodec at 1 thread (one core), 2 and 4 threads
# (the last two and four cores).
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
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 100 \
       -c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 1 -b:v 20M -maxrate 20M \
       -bufsize 9781248 -f mpegts "$tmp/hd1080i.ts"
ffmpeg -nostdin -v error -y -i "$tmp/hd1080i.ts" -c copy -f mpeg2video "$tmp/hd1080i.m2v"
. "$(dirname "$0")/../support/pin.sh"
$pin "$build/bench/mpeg2/mpeg2_decode" --runs "$runs" "$tmp/sd.m2v"
$pin "$build/bench/mpeg2/mpeg2_decode" --runs "$runs" "$tmp/hd.m2v"
# The flat interface: one core for one thread, the last n cores for n threads.
cores=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' | while IFS=- read a b; do
  seq "$a" "${b:-$a}"; done | tail -4 | tr '\n' ' ')
for n in 1 2 4; do
  set -- $cores
  while [ $# -gt "$n" ]; do shift; done
  list=$(echo "$@" | tr ' ' ',')
  prefix=""
  [ -n "$list" ] && command -v taskset >/dev/null 2>&1 && prefix="taskset -c $list"
  $prefix "$build/bench/mpeg2/mpvdec_decode" --runs "$runs" --threads "$n" "$tmp/hd1080i.m2v"
done
