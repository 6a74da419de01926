#!/bin/sh
# Makes the corpus of the decoder's flat interface into a folder: short x264 streams for the
# entry points, control codes and picture output, each with ffmpeg's decode as raw 4:2:0
# planes (NAME.yuv) where the pictures are compared, and the H.264 stream of the shared PAFF
# fragment (one field picture cut inside its data).
#   make-flat-corpus.sh <output folder> [shared fixtures folder]
set -eu

out=$1
. "$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
shared=${2:-$shared}
mkdir -p "$out"
made_once_sources="$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
. "$(dirname "$0")/../../../scripts/fixtures/made-once.sh"
cd "$out"

# $1 name, $2 frames, $3 size, $4 pixel format, $5 x264 parameters, $6 ffmpeg output options.
enc() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$3:rate=25" -frames:v "$2" \
         -pix_fmt "$4" -c:v libx264 -x264-params "$5" $6 -f h264 "$1.264.tmp"
  mv "$1.264.tmp" "$1.264"
}
decode() {
  ffmpeg -nostdin -v error -y -threads 1 -i "$1.264" -f rawvideo -pix_fmt yuv420p "$1.yuv.tmp"
  mv "$1.yuv.tmp" "$1.yuv"
}

# I, P and B pictures with the loop filter, CABAC; x264's own user_data_unregistered SEI.
enc ibp 10 96x64 yuv420p "bframes=2:ref=2:keyint=5:min-keyint=5:scenecut=0" ""
decode ibp
# CAVLC with slices, a size that crops (coded 80x48).
enc crop 6 72x40 yuv420p "cabac=0:slices=2:bframes=1" ""
decode crop
# Full-range samples (video_full_range_flag 1).
enc pc 3 64x48 yuvj420p "bframes=0" "-color_range pc"
# Buffering-period and picture-timing SEI.
enc hrd 6 64x48 yuv420p "nal-hrd=vbr:vbv-bufsize=200:vbv-maxrate=200:bframes=1" ""
# Interlaced (field pictures and MBAFF are described as interlaced to the converter).
enc tff 4 64x64 yuv420p "tff=1:bframes=0" ""
# Formats the decoder refuses at activation.
enc yuv422 2 64x48 yuv422p "" ""
enc depth10 2 64x48 yuv420p10le "" ""
# Monochrome: the x264 program itself.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=64x48:rate=25" -frames:v 3 \
       -pix_fmt yuv420p -f rawvideo - |
  x264 --quiet --no-progress --demuxer raw --input-res 64x48 --fps 25 --output-csp i400 \
       -o mono.264 - 2>/dev/null
# Intra streams for the compact path, CAVLC and CABAC, one slice a picture.
enc intra_cavlc 4 64x48 yuv420p "keyint=1:cabac=0" ""
enc intra_cabac 4 64x48 yuv420p "keyint=1" ""

# The PAFF fragment's H.264 stream.
ffmpeg -nostdin -v quiet -y -i "$shared/ts/avchd_h264_paff_ac3_fragment.mts" -map 0:v -c copy \
       -f h264 paff_cut.264.tmp || true
test -s paff_cut.264.tmp
mv paff_cut.264.tmp paff_cut.264
touch complete
made_once_done
