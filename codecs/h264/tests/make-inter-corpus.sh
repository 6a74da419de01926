#!/bin/sh
# Makes the inter corpus into a folder: x264 streams with P and B pictures in CAVLC without the
# loop filter, over the settings that reach every motion path, each with ffmpeg's decode as raw
# planes (NAME.yuv, 4:2:0 frames in output order), and the source planes of the lossless one
# (NAME.src). Public conformance streams in CAVLC come with ffmpeg's decode without the loop
# filter (NAME.nolf.yuv); a missing one is named in conf-missing.list (the test fails on it).
#   make-inter-corpus.sh <output folder> [shared fixtures folder]
# inter.list names the streams as "NAME WIDTH HEIGHT FORMAT" (FORMAT 420 or gray); conf.list
# as "NAME WIDTH HEIGHT".
set -eu

out=$1
. "$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
shared=${2:-$shared}
mkdir -p "$out"
cd "$out"
: >inter.list.tmp
: >conf.list.tmp
: >conf-missing.list

# $1 file, $2 size, $3 frames, $4 lavfi filter chain after the moving test pattern.
makeSource() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x288:rate=25" \
         -vf "$4,scale=$2,noise=alls=8:allf=t" -frames:v "$3" -pix_fmt yuv420p -f rawvideo "$1"
}

# $1 name, $2 size WxH, $3 frames, $4 x264 options (after --no-cabac --no-deblock), $5 the
# source's motion (a filter).
enc() {
  makeSource "$1.src" "$2" "$3" "${5:-crop=300:240:x=2*n:y=n}"
  # shellcheck disable=SC2086
  x264 --quiet --no-progress --input-res "$2" --fps 25 --no-cabac --no-deblock \
       $4 -o "$1.264" "$1.src" 2>/dev/null
  format=420
  case "$4" in *i400*) format=gray ;; esac
  ffmpeg -nostdin -v error -y -threads 1 -i "$1.264" -f rawvideo -pix_fmt yuv420p "$1.yuv"
  echo "$1 $(echo "$2" | tr x ' ') $format" >>inter.list.tmp
}

enc p_baseline 176x144 8 "--profile baseline --ref 1 --keyint 8"
enc p_partitions 176x144 8 "--profile high --8x8dct --bframes 0 --ref 4 --partitions all --keyint 8"
enc p_ref16 176x144 20 "--profile high --bframes 0 --ref 16 --keyint 20"
enc p_weightp 176x144 10 "--profile high --bframes 0 --ref 3 --weightp 2 --keyint 10" \
    "crop=300:240:x=2*n:y=n,fade=in:0:10"
enc b_spatial 176x144 12 "--profile high --8x8dct --bframes 3 --b-pyramid normal --direct spatial --ref 3 --partitions all --keyint 12"
enc b_temporal 176x144 12 "--profile high --8x8dct --bframes 3 --b-pyramid normal --direct temporal --ref 3 --partitions all --keyint 12"
enc b_weightb 176x144 12 "--profile high --bframes 3 --weightb --ref 2 --keyint 12" \
    "crop=300:240:x=2*n:y=n,fade=in:0:12"
enc b_nodirect8x8 176x144 9 "--profile main --bframes 2 --direct temporal --ref 2 --keyint 9"
enc slices4 176x144 8 "--profile high --bframes 2 --slices 4 --ref 2 --keyint 8"
enc constrained 176x144 8 "--profile high --bframes 2 --constrained-intra --keyint 8"
enc pan 176x144 10 "--profile high --bframes 2 --ref 2 --keyint 10 --merange 64" \
    "crop=120:100:x=20*n:y=12*n"
enc fake_interlaced 176x144 8 "--profile high --bframes 2 --fake-interlaced --keyint 8"
enc mono 176x144 8 "--profile high --bframes 2 --output-csp i400 --keyint 8"
enc lossless 176x144 6 "--qp 0 --bframes 0 --keyint 6"

# Conformance streams in CAVLC with P and B pictures.
# ffmpeg crops exactly with the unaligned flag (CVFC1_Sony_C crops 8 samples of the left).
for f in BA1_FT_C.264 MIDR_MW_D.264 NRF_MW_E.264 MPS_MW_A.264 SVA_FM1_E.264 \
         CVFC1_Sony_C.jsv LS_SVA_D.264; do
  name=conf_$(echo "$f" | sed 's/\..*//')
  if [ -f "$shared/h264/$f" ]; then
    ln -sf "$shared/h264/$f" "$name.264"
    ffmpeg -nostdin -v error -y -threads 1 -flags unaligned -skip_loop_filter all -i "$name.264" \
           -f rawvideo -pix_fmt yuv420p "$name.nolf.yuv"
    size=$(ffprobe -v error -flags unaligned -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
           "$name.264" | tr , ' ')
    echo "$name $size" >>conf.list.tmp
  else
    echo "$name" >>conf-missing.list
  fi
done

mv conf.list.tmp conf.list
mv inter.list.tmp inter.list
