#!/bin/sh
# Times our decoder against libavcodec's (one thread each, outputs compared first), pinned to
# the last core: a 1080p intra-only CAVLC stream, then 1080p High-profile CABAC streams with
# three B-frames and the 8x8 transform at 4, 8 and 20 Mbit/s, at kernel levels 0, 2 and 4
# (libavcodec without SIMD at level 0, with MMX to SSE2 at level 2, with all it has at level 4,
# as both take by default); then 2 and 4 job slots against libavcodec with 2 and 4 frame
# threads; an MBAFF 1080i stream (x264 --tff); last two 1080p streams the decoder was not tuned
# to: x264 --preset slow --tune film at 8 Mbit/s 1080p25, and High 1080p60 at 12 Mbit/s, on one
# thread and with 2 and 4 job slots / frame threads; the 1080p60 pictures again as four slices
# each (x264 --slices 4), the same three ways.
#   bench/h264/run.sh [BUILD_DIR] [RUNS]   (default build/release, 9 runs)
set -eu
build=${1:-build/release}
runs=${2:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/pin.sh"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -vf "noise=alls=12:allf=t" \
       -frames:v 25 -pix_fmt yuv420p -f rawvideo "$tmp/src.yuv"
x264 --quiet --no-progress --input-res 1920x1080 --fps 25 --keyint 1 --no-cabac --no-deblock \
     --profile high --8x8dct --crf 23 -o "$tmp/intra1080.264" "$tmp/src.yuv" 2>/dev/null
$pin "$build/bench/h264/h264_decode" --runs "$runs" "$tmp/intra1080.264"

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -vf "noise=alls=6:allf=t" \
       -frames:v 60 -pix_fmt yuv420p -f rawvideo "$tmp/src60.yuv"
for rate in 4000 8000 20000; do
  x264 --quiet --no-progress --input-res 1920x1080 --fps 25 --profile high --preset medium \
       --bframes 3 --8x8dct --keyint 50 --bitrate "$rate" --vbv-maxrate "$rate" \
       --vbv-bufsize "$rate" -o "$tmp/cabac$rate.264" "$tmp/src60.yuv" 2>/dev/null
  for level in 0 2 4; do
    echo "== CABAC P/B 1080p, $rate kbit/s, kernel level $level"
    $pin "$build/bench/h264/h264_decode" --runs "$runs" --level "$level" "$tmp/cabac$rate.264"
  done
done

# Picture jobs: 2 and 4 job slots against libavcodec with as many frame threads, on the last
# 4 cores, the 8 Mbit/s stream, every kernel level each has.
cores=$pin4
for threads in 2 4; do
  echo "== CABAC P/B 1080p, 8000 kbit/s, $threads job slots / frame threads"
  $cores "$build/bench/h264/h264_decode" --runs "$runs" --threads "$threads" "$tmp/cabac8000.264"
done

# MBAFF frames: the 60 pictures at 8 Mbit/s as top-field-first interlaced (x264 --tff), one
# thread, every kernel level each has.
x264 --quiet --no-progress --input-res 1920x1080 --fps 25 --profile high --preset medium \
     --bframes 3 --8x8dct --keyint 50 --tff --bitrate 8000 --vbv-maxrate 8000 \
     --vbv-bufsize 8000 -o "$tmp/mbaff8000.264" "$tmp/src60.yuv" 2>/dev/null
echo "== MBAFF 1080i CABAC P/B, 8000 kbit/s"
$pin "$build/bench/h264/h264_decode" --runs "$runs" "$tmp/mbaff8000.264"

# Two streams made like a broadcaster's: a panned, noisy picture at 8 Mbit/s with x264's slow
# preset tuned for film (1080p25, 100 pictures), and x264's default High profile at 12 Mbit/s
# 1080p60 (120 pictures).
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=2400x1350:rate=25" \
       -vf "crop=1920:1080:x=4*n:y=2*n,noise=alls=6:allf=t" -frames:v 100 -pix_fmt yuv420p \
       -f rawvideo "$tmp/film.yuv"
x264 --quiet --no-progress --input-res 1920x1080 --fps 25 --preset slow --tune film \
     --bitrate 8000 --vbv-maxrate 8000 --vbv-bufsize 8000 -o "$tmp/film8000.264" "$tmp/film.yuv" \
     2>/dev/null
rm -f "$tmp/film.yuv"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=2400x1350:rate=60" \
       -vf "crop=1920:1080:x=3*n:y=n,noise=alls=6:allf=t" -frames:v 120 -pix_fmt yuv420p \
       -f rawvideo "$tmp/p60.yuv"
x264 --quiet --no-progress --input-res 1920x1080 --fps 60 --profile high --bitrate 12000 \
     --vbv-maxrate 12000 --vbv-bufsize 12000 -o "$tmp/high60.264" "$tmp/p60.yuv" 2>/dev/null
x264 --quiet --no-progress --input-res 1920x1080 --fps 60 --profile high --bitrate 12000 \
     --vbv-maxrate 12000 --vbv-bufsize 12000 --slices 4 -o "$tmp/slices60.264" "$tmp/p60.yuv" \
     2>/dev/null
rm -f "$tmp/p60.yuv"
for stream in film8000 high60 slices60; do
  echo "== $stream, one thread"
  $pin "$build/bench/h264/h264_decode" --runs "$runs" "$tmp/$stream.264"
  for threads in 2 4; do
    echo "== $stream, $threads job slots / frame threads"
    $cores "$build/bench/h264/h264_decode" --runs "$runs" --threads "$threads" "$tmp/$stream.264"
  done
done
