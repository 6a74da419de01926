#!/bin/sh
# Makes the output-order corpus into a folder: short x264 streams over the encoder settings
# that change decoding and output order, and links to the public conformance streams, each
# with ffprobe's coded_picture_number and pict_type per output frame (NAME.order, one
# "number type" line per frame) as the independent reading the tests compare against.
#   make-order-corpus.sh <output folder> [shared fixtures folder]
# order.list names the streams. A conformance stream that is missing is left out of the list
# and named in missing.list (the test fails on it).
set -eu

out=$1
. "$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
shared=${2:-$shared}
mkdir -p "$out"
made_once_sources="$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
. "$(dirname "$0")/../../../scripts/fixtures/made-once.sh"
cd "$out"
: >order.list.tmp
: >missing.list

probe() {
  ffprobe -v error -flags2 +showall -show_entries frame=coded_picture_number,pict_type -of flat \
          "$1.264" |
    awk -F= '/pict_type/ { gsub(/"/, "", $2); t = $2 } /coded_picture_number/ { print $2, t }' \
    >"$1.order.tmp"
  mv "$1.order.tmp" "$1.order"
  echo "$1" >>order.list.tmp
}

# $1 name, $2 frames, $3 size, $4 x264 options, $5 extra video filter (optional).
enc() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$3:rate=25" -vf "${5:-null}" \
         -frames:v "$2" -pix_fmt yuv420p -c:v libx264 -x264-params "$4" -f h264 "$1.264"
  probe "$1"
}

# Scene changes every few frames give x264's B-frame decision something to decide.
cut="select=not(mod(n\,7))+1,setpts=N/25/TB,hue=H=2*PI*t"

enc b0_ref1 24 64x48 "bframes=0:ref=1:keyint=10:scenecut=0"
enc b1 24 64x48 "bframes=1:ref=2"
enc b3_pyramid_normal 30 64x48 "bframes=3:b-pyramid=normal:b-adapt=0:ref=3"
enc b3_pyramid_strict 30 64x48 "bframes=3:b-pyramid=strict:b-adapt=0:ref=3"
enc b3_no_pyramid 30 64x48 "bframes=3:b-pyramid=none:b-adapt=2:ref=2"
enc b8_pyramid 40 64x48 "bframes=8:b-pyramid=normal:b-adapt=0:ref=4:keyint=40"
enc b16_pyramid 40 64x48 "bframes=16:b-pyramid=normal:b-adapt=0:ref=4:keyint=40"
enc b16_strict 40 64x48 "bframes=16:b-pyramid=strict:b-adapt=0:ref=2:keyint=40"
enc open_gop 30 64x48 "open-gop=1:keyint=8:min-keyint=8:scenecut=0:bframes=3:b-adapt=0"
enc open_gop_pyramid 30 64x48 "open-gop=1:keyint=10:min-keyint=10:scenecut=0:bframes=3:b-pyramid=normal:b-adapt=0"
enc intra_refresh 30 64x48 "intra-refresh=1:keyint=8:bframes=0"
enc intra_refresh_b 30 64x48 "intra-refresh=1:keyint=10:bframes=2:ref=2"
enc refs16 30 32x32 "ref=16:bframes=0:keyint=30:scenecut=0"
enc refs16_b 30 32x32 "ref=16:bframes=3:b-pyramid=normal:keyint=30:scenecut=0"
enc weightp 24 64x48 "weightp=2:bframes=2:ref=3" "fade=in:0:12"
enc weightp_cavlc 24 64x48 "weightp=1:cabac=0:bframes=1:ref=2" "fade=in:0:12"
enc tff 20 64x64 "tff=1:bframes=2:ref=3"
enc bff 20 64x64 "bff=1:bframes=3:b-pyramid=normal:ref=3:cabac=0"
enc fake_interlaced 20 64x48 "fake-interlaced=1:bframes=2:pic-struct=1"
enc keyint1 12 64x48 "keyint=1"
enc keyint5 30 64x48 "keyint=5:min-keyint=5:scenecut=0:bframes=2"
enc keyint_scenecut 35 64x48 "keyint=12:min-keyint=2:bframes=3:b-adapt=2" "$cut"
enc slices4 20 64x48 "slices=4:bframes=2:ref=2"

# Public conformance streams (unmodified).
for f in MR1_BT_A.h264 MR2_TANDBERG_E.264 LS_SVA_D.264 MIDR_MW_D.264 NRF_MW_E.264 MPS_MW_A.264 \
         CVFC1_Sony_C.jsv BA1_FT_C.264 jm_1080p_allslice.264; do
  name=conf_$(echo "$f" | sed 's/\..*//')
  if [ -f "$shared/h264/$f" ]; then
    ln -sf "$shared/h264/$f" "$name.264"
    probe "$name"
  else
    echo "$name" >>missing.list
  fi
done

mv order.list.tmp order.list
made_once_done
