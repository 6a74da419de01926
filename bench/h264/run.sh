#!/bin/sh
# Makes a 1080p intra-only CAVLC stream (x264, no deblocking) and times our decoder against
# libavcodec's on it, pinned to the last core.
#   bench/h264/run.sh [BUILD_DIR] [RUNS]   (default build/release, 9 runs)
set -eu
build=${1:-build/release}
runs=${2:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -vf "noise=alls=12:allf=t" \
       -frames:v 25 -pix_fmt yuv420p -f rawvideo "$tmp/src.yuv"
x264 --quiet --no-progress --input-res 1920x1080 --fps 25 --keyint 1 --no-cabac --no-deblock \
     --profile high --8x8dct --crf 23 -o "$tmp/intra1080.264" "$tmp/src.yuv" 2>/dev/null
pin=""
# The last core this shell may run on (a cpuset such as "2,3" or "0-7" ends with its number).
if command -v taskset >/dev/null 2>&1; then
  cpus=$(taskset -pc $$ | sed 's/.*: //')
  pin="taskset -c ${cpus##*[,-]}"
fi
$pin "$build/bench/h264/h264_decode" --runs "$runs" "$tmp/intra1080.264"
