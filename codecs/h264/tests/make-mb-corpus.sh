#!/bin/sh
# Makes the macroblock corpus into a folder: x264 streams of intra CAVLC pictures over the
# settings that reach every macroblock path, each with ffmpeg's decode as raw planes
# (NAME.yuv, 4:2:0 frames in output order), and the source planes
# of the lossless stream (NAME.src). (The conformance streams are in the inter corpus.)
#   make-mb-corpus.sh <output folder> [shared fixtures folder]
# mb.list names the streams as "NAME WIDTH HEIGHT FORMAT" (FORMAT 420 or gray).
set -eu

out=$1
. "$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
. "$(dirname "$0")/oracle.sh"
shared=${2:-$shared}
mkdir -p "$out"
made_once_sources="$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh $(dirname "$0")/oracle.sh"
. "$(dirname "$0")/../../../scripts/fixtures/made-once.sh"
cd "$out"
: >mb.list.tmp

# A picture with detail everywhere: the test pattern, with noise on top.
makeSource() {  # $1 file, $2 size, $3 frames
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=25" \
         -vf "noise=alls=24:allf=t" -frames:v "$3" -pix_fmt yuv420p -f rawvideo "$1"
}

# $1 name, $2 size WxH, $3 frames, $4 x264 options (after --keyint 1 --no-cabac
# --no-deblock, so a later --keyint wins).
enc() {
  makeSource "$1.src" "$2" "$3"
  # shellcheck disable=SC2086
  x264 --quiet --no-progress --threads 1 --input-res "$2" --fps 25 --keyint 1 --no-cabac --no-deblock \
       $4 -o "$1.264" "$1.src" 2>/dev/null
  format=420
  case "$4" in *i400*) format=gray ;; esac
  # ffmpeg gives monochrome pictures as 4:2:0 with chroma 128 (a conversion to gray would
  # rescale the samples).
  oracle "$1"
  echo "$1 $(echo "$2" | tr x ' ') $format" >>mb.list.tmp
}

# A custom matrix file: every list its own ramp.
cat >cqm.cfg <<'CQM'
INTRA4X4_LUMA =
6,12,19,25,12,19,25,31,19,25,31,38,25,31,38,44
INTRA4X4_CHROMAU =
8,14,20,26,14,20,26,32,20,26,32,38,26,32,38,44
INTRA4X4_CHROMAV =
10,16,22,28,16,22,28,34,22,28,34,40,28,34,40,46
INTER4X4_LUMA =
16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16
INTER4X4_CHROMAU =
16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16
INTER4X4_CHROMAV =
16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16
INTRA8X8_LUMA =
6,8,10,12,14,16,18,20,8,10,12,14,16,18,20,22,10,12,14,16,18,20,22,24,12,14,16,18,20,22,24,26,14,16,18,20,22,24,26,28,16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34
INTER8X8_LUMA =
16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16
CQM

# One frame a QP from 1 to 51.
: >qp.txt
q=1
while [ $q -le 51 ]; do echo "$((q - 1)) I $q" >>qp.txt; q=$((q + 1)); done

enc baseline 176x144 3 "--profile baseline"
enc high8x8 352x288 2 "--profile high --8x8dct"
enc i4x4 176x144 2 "--profile high --analyse i4x4 --no-8x8dct"
enc i8x8 176x144 2 "--profile high --analyse i8x8 --8x8dct"
enc i16x16 176x144 2 "--profile high --analyse none --no-8x8dct"
enc constrained 176x144 2 "--profile high --8x8dct --constrained-intra"
enc slices4 176x144 2 "--profile high --8x8dct --slices 4"
enc slicemaxmbs 176x144 2 "--profile high --8x8dct --slice-max-mbs 7"
enc qpsweep 64x64 51 "--profile high --8x8dct --qpfile qp.txt"
enc cqmjvt 176x144 2 "--profile high --8x8dct --cqm jvt"
enc cqmfile 176x144 2 "--profile high --8x8dct --cqmfile cqm.cfg"
enc mono 176x144 2 "--profile high --8x8dct --output-csp i400"
enc crop 200x120 2 "--profile high --8x8dct"
enc hd 1920x1080 1 "--profile high --8x8dct --qp 26"
enc lossless 176x144 2 "--qp 0"
enc lossless8x8 176x144 2 "--qp 0 --8x8dct"
enc mbaff_tff 176x144 2 "--profile high --8x8dct --tff"
enc mbaff_bff 352x288 2 "--profile high --8x8dct --bff --slices 2"
enc mbaff_i4x4 176x144 2 "--profile high --tff --analyse i4x4 --no-8x8dct"
enc mbaff_constrained 176x144 2 "--profile high --8x8dct --tff --constrained-intra --slice-max-mbs 9"
enc mbaff_lossless 176x144 2 "--qp 0 --tff"
# Inter pictures of frames and MBAFF frames.
enc ippp 176x144 6 "--profile high --8x8dct --keyint 3 --bframes 0 --ref 2"
enc ibbp 176x144 7 "--profile high --8x8dct --keyint 4 --bframes 2 --ref 2"
enc mbaff_ippp 176x144 6 "--profile high --8x8dct --tff --keyint 3 --bframes 0 --ref 2"

mv mb.list.tmp mb.list
made_once_done
