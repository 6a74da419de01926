#!/bin/sh
# Makes the inter corpus into a folder: x264 streams with P and B pictures, CAVLC and CABAC, with
# and without the loop filter, over the settings that reach every motion path, each with
# ffmpeg's decode as raw planes (NAME.yuv, 4:2:0 frames in output order), and the source planes
# of the lossless ones (NAME.src). Public conformance streams come with ffmpeg's decode too; a
# missing one is named in conf-missing.list (the test fails on it).
#   make-inter-corpus.sh <output folder> [shared fixtures folder]
# inter.list names the streams as "NAME WIDTH HEIGHT FORMAT" (FORMAT 420 or gray); conf.list
# as "NAME WIDTH HEIGHT".
set -eu

out=$1
. "$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh"
. "$(dirname "$0")/oracle.sh"
shared=${2:-$shared}
mkdir -p "$out"
made_once_sources="$(dirname "$0")/../../../scripts/fixtures/shared-folder.sh $(dirname "$0")/oracle.sh"
. "$(dirname "$0")/../../../scripts/fixtures/made-once.sh"
cd "$out"
: >inter.list.tmp
: >conf.list.tmp
: >conf-missing.list


# $1 file, $2 size, $3 frames, $4 lavfi filter chain after the moving test pattern, $5 the
# pattern's size (352x288 unless given), $6 the noise's strength (8 unless given).
makeSource() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${5:-352x288}:rate=25" \
         -vf "$4,scale=$2,noise=alls=${6:-8}:allf=t" -frames:v "$3" -pix_fmt yuv420p -f rawvideo "$1"
}

# $1 name, $2 size WxH, $3 frames, $4 x264 options (after --no-deblock), $5 the
# source's motion (a filter), $6 the test pattern's size, $7 the noise's strength.
enc() {
  makeSource "$1.src" "$2" "$3" "${5:-crop=300:240:x=2*n:y=n}" "${6:-352x288}" "${7:-8}"
  # shellcheck disable=SC2086
  x264 --quiet --no-progress --threads 1 --input-res "$2" --fps 25 --no-deblock \
       $4 -o "$1.264" "$1.src" 2>/dev/null
  format=420
  case "$4" in *i400*) format=gray ;; esac
  oracle "$1"
  echo "$1 $(echo "$2" | tr x ' ') $format" >>inter.list.tmp
}

# $1 name, $2 size, $3 frames, $4 cabac_init_idc: CABAC P and B pictures through libx264.
encIdc() {
  makeSource "$1.src" "$2" "$3" "crop=300:240:x=2*n:y=n"
  ffmpeg -nostdin -v error -y -f rawvideo -s "$2" -pix_fmt yuv420p -i "$1.src" -c:v libx264 -threads 1 \
         -x264-params "cabac-idc=$4:no-deblock=1:bframes=2:ref=2:keyint=$3" -f h264 "$1.264"
  oracle "$1"
  echo "$1 $(echo "$2" | tr x ' ') 420" >>inter.list.tmp
}

enc p_baseline 176x144 8 "--no-cabac --profile baseline --ref 1 --keyint 8"
enc p_partitions 176x144 8 "--no-cabac --profile high --8x8dct --bframes 0 --ref 4 --partitions all --keyint 8"
enc p_ref16 176x144 20 "--no-cabac --profile high --bframes 0 --ref 16 --keyint 20"
enc p_weightp 176x144 10 "--no-cabac --profile high --bframes 0 --ref 3 --weightp 2 --keyint 10" \
    "crop=300:240:x=2*n:y=n,fade=in:0:10"
enc b_spatial 176x144 12 "--no-cabac --profile high --8x8dct --bframes 3 --b-pyramid normal --direct spatial --ref 3 --partitions all --keyint 12"
enc b_temporal 176x144 12 "--no-cabac --profile high --8x8dct --bframes 3 --b-pyramid normal --direct temporal --ref 3 --partitions all --keyint 12"
enc b_weightb 176x144 12 "--no-cabac --profile high --bframes 3 --weightb --ref 2 --keyint 12" \
    "crop=300:240:x=2*n:y=n,fade=in:0:12"
enc b_nodirect8x8 176x144 9 "--no-cabac --profile main --bframes 2 --direct temporal --ref 2 --keyint 9"
enc slices4 176x144 8 "--no-cabac --profile high --bframes 2 --slices 4 --ref 2 --keyint 8"
enc constrained 176x144 8 "--no-cabac --profile high --bframes 2 --constrained-intra --keyint 8"
enc pan 176x144 10 "--no-cabac --profile high --bframes 2 --ref 2 --keyint 10 --merange 64" \
    "crop=120:100:x=20*n:y=12*n"
enc fake_interlaced 176x144 8 "--no-cabac --profile high --bframes 2 --fake-interlaced --keyint 8"
enc mono 176x144 8 "--no-cabac --profile high --bframes 2 --output-csp i400 --keyint 8"
enc lossless 176x144 6 "--no-cabac --qp 0 --bframes 0 --keyint 6"
# CABAC: every cabac_init_idc, the intra types with I_PCM-free lossless, B pyramids in both
# direct modes, weights, many references, slices.
enc cabac_intra 176x144 3 "--keyint 1 --profile high --8x8dct"
enc cabac_i4x4 176x144 2 "--keyint 1 --profile high --analyse i4x4 --no-8x8dct"
enc cabac_i16x16 176x144 2 "--keyint 1 --profile high --analyse none --no-8x8dct"
enc cabac_p 176x144 8 "--profile high --8x8dct --bframes 0 --ref 3 --partitions all --keyint 8"
# The largest pictures taken (256 x 144 macroblocks): the neighbours of the last rows lie
# beyond macroblock address 32767.
enc cabac_p_4096x2304 4096x2304 3 "--profile high --bframes 0 --ref 1 --keyint 10 --scenecut 0 --preset veryfast"
# Upright: 256 macroblock rows (4096 lines), as many macroblocks as the maps hold.
enc cabac_b_2304x4096 2304x4096 3 "--profile high --bframes 1 --ref 1 --keyint 10 --scenecut 0 --preset veryfast"
# The x264 program has no cabac_init_idc option; the library takes it through ffmpeg.
encIdc cabac_idc0 176x144 8 0
encIdc cabac_idc1 176x144 8 1
encIdc cabac_idc2 176x144 8 2
enc cabac_b_spatial 176x144 12 "--profile high --8x8dct --bframes 3 --b-pyramid normal --direct spatial --ref 3 --partitions all --keyint 12"
enc cabac_b_temporal 176x144 12 "--profile high --8x8dct --bframes 3 --b-pyramid normal --direct temporal --ref 3 --partitions all --keyint 12"
enc cabac_weightp 176x144 10 "--profile high --bframes 0 --ref 3 --weightp 2 --keyint 10" \
    "crop=300:240:x=2*n:y=n,fade=in:0:10"
enc cabac_weightb 176x144 12 "--profile high --bframes 3 --weightb --ref 2 --keyint 12" \
    "crop=300:240:x=2*n:y=n,fade=in:0:12"
enc cabac_ref16 176x144 20 "--profile high --bframes 2 --ref 16 --keyint 20"
enc cabac_slices4 176x144 8 "--profile high --bframes 2 --slices 4 --keyint 8"
enc cabac_constrained 176x144 8 "--profile high --bframes 2 --constrained-intra --keyint 8"
enc cabac_pan 176x144 10 "--profile high --bframes 2 --ref 2 --keyint 10 --merange 64" \
    "crop=120:100:x=20*n:y=12*n"
enc cabac_mono 176x144 8 "--profile high --bframes 2 --output-csp i400 --keyint 8"
enc cabac_lossless 176x144 6 "--qp 0 --bframes 2 --keyint 6"
enc cabac_qp 176x144 6 "--profile high --8x8dct --bframes 2 --qp 4 --keyint 6"

# The loop filter on (a later --deblock wins over --no-deblock): offsets from -6 to 6, slices,
# every partition with temporal direct and implicit weights, explicit weights, constrained
# intra, monochrome, field-flagged frames, 1080p.
enc dbk_cavlc 176x144 8 "--no-cabac --profile high --8x8dct --bframes 2 --ref 2 --deblock 0:0 --keyint 8"
enc dbk_m6 176x144 8 "--profile high --8x8dct --bframes 3 --deblock -6:-6 --keyint 8"
enc dbk_p6 176x144 8 "--profile high --8x8dct --bframes 3 --deblock 6:6 --keyint 8"
enc dbk_slices 176x144 8 "--profile high --bframes 2 --deblock -3:2 --slices 4 --keyint 8"
# Four slices a picture and slices of 70 macroblocks (most begin inside a row), filtered across
# their edges: decoded with the slices of a picture in parallel as well.
enc slices4_cabac 320x240 16 "--profile high --8x8dct --bframes 3 --ref 3 --slices 4 --deblock 0:0 --keyint 16"
enc slices4_cavlc 320x240 12 "--no-cabac --profile high --bframes 2 --ref 2 --slices 4 --deblock 1:-1 --keyint 12"
enc slices70_cabac 320x240 12 "--profile high --bframes 2 --ref 2 --slice-max-mbs 70 --deblock 0:0 --keyint 12"
enc dbk_partitions 176x144 12 "--profile high --8x8dct --bframes 3 --b-pyramid normal --direct temporal --weightb --partitions all --ref 4 --deblock 0:0 --keyint 12"
enc dbk_weightp 176x144 10 "--profile high --bframes 0 --ref 3 --weightp 2 --deblock 1:1 --keyint 10" \
    "crop=300:240:x=2*n:y=n,fade=in:0:10"
enc dbk_constrained 176x144 8 "--profile high --bframes 2 --constrained-intra --deblock 0:0 --keyint 8"
enc dbk_mono 176x144 8 "--profile high --bframes 2 --output-csp i400 --deblock 0:0 --keyint 8"
enc dbk_fake_interlaced 176x144 8 "--profile high --bframes 2 --fake-interlaced --deblock 0:0 --keyint 8"
enc dbk_pan 176x144 10 "--profile high --bframes 2 --ref 2 --keyint 10 --merange 64 --deblock 0:0" \
    "crop=120:100:x=20*n:y=12*n"
# Long enough for frame stores of B pictures to come back as P pictures (whose list-1 motion
# is then none), with temporal direct and duplicated weighted references.
enc dbk_reuse 176x144 40 "--profile high --8x8dct --bframes 3 --b-pyramid normal --ref 4 --direct temporal --weightp 2 --deblock 0:0 --keyint 40" \
    "crop=300:240:x=2*n:y=n,fade=in:0:20"
enc dbk_1080p 1920x1080 3 "--profile high --8x8dct --bframes 1 --deblock 0:0 --keyint 3"

# MBAFF frames (x264 --tff / --bff): CAVLC and CABAC, with and without the loop filter, P and
# B pictures (both direct modes), explicit and implicit weights, slices, constrained intra,
# the libx264 interlaced flags through ffmpeg, 1080 lines. The faster motion makes x264 choose
# field pairs often: a large pattern scaled down, whose fine vertical detail moves.
mbaffMotion="crop=500:400:x=5*n+70:y=3*n+40"
enc mbaff_cavlc_p 352x288 10 "--no-cabac --profile high --8x8dct --tff --bframes 0 --ref 3 --partitions all --keyint 10" "$mbaffMotion" 704x576
enc mbaff_cavlc_b 352x288 12 "--no-cabac --profile high --8x8dct --bff --bframes 3 --b-pyramid normal --direct temporal --ref 3 --partitions all --keyint 12" "$mbaffMotion" 704x576
enc mbaff_cabac_p 352x288 10 "--profile high --8x8dct --tff --bframes 0 --ref 3 --partitions all --keyint 10" "$mbaffMotion" 704x576
enc mbaff_cabac_b 352x288 12 "--profile high --8x8dct --tff --bframes 3 --b-pyramid normal --direct spatial --ref 3 --partitions all --keyint 12" "$mbaffMotion" 704x576
enc mbaff_dbk_cavlc_p 352x288 10 "--no-cabac --profile high --8x8dct --bff --bframes 0 --ref 3 --partitions all --deblock 0:0 --keyint 10" "$mbaffMotion" 704x576
enc mbaff_dbk_cavlc_b 352x288 12 "--no-cabac --profile high --tff --bframes 3 --b-pyramid normal --direct spatial --ref 3 --deblock 2:-2 --keyint 12" "$mbaffMotion" 704x576
enc mbaff_dbk_cabac_p 352x288 10 "--profile high --8x8dct --tff --bframes 0 --ref 3 --partitions all --deblock -2:1 --keyint 10" "$mbaffMotion" 704x576
enc mbaff_dbk_cabac_b 352x288 12 "--profile high --8x8dct --bff --bframes 3 --b-pyramid normal --direct temporal --ref 3 --partitions all --deblock 0:0 --keyint 12" "$mbaffMotion" 704x576
enc mbaff_weightp 352x288 10 "--profile high --tff --bframes 0 --ref 3 --weightp 2 --deblock 0:0 --keyint 10" \
    "$mbaffMotion,fade=in:0:10" 704x576
enc mbaff_weightb 352x288 12 "--no-cabac --profile high --tff --bframes 3 --weightb --direct temporal --ref 2 --deblock 0:0 --keyint 12" \
    "$mbaffMotion,fade=in:0:12" 704x576
# One reference each way at equal distance with implicit weights (x264's medium preset): the
# frame macroblocks average, the field macroblocks weight their opposite-parity fields.
enc mbaff_implicit_single 352x288 60 "--preset medium --profile high --8x8dct --tff --bframes 1 --ref 1 --bitrate 800 --keyint 50" \
    null 352x288 6
enc mbaff_slices 352x288 8 "--profile high --tff --bframes 2 --slices 4 --constrained-intra --deblock -3:2 --keyint 8" "$mbaffMotion" 704x576
enc mbaff_mono 352x288 8 "--profile high --tff --bframes 2 --output-csp i400 --deblock 0:0 --keyint 8" "$mbaffMotion" 704x576
enc mbaff_1080 1920x1080 3 "--profile high --8x8dct --tff --bframes 1 --deblock 0:0 --keyint 3" \
    "crop=3000:1700:x=25*n+300:y=15*n+200" 3840x2160
# Constrained intra prediction with field pairs beside frame pairs of one intra and one inter
# macroblock (half of the left column available).
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=704x576:rate=25" \
       -vf "crop=500:400:x=9*n+70:y=7*n+40,scale=352x288,noise=alls=20:allf=t" -frames:v 30 \
       -pix_fmt yuv420p -f rawvideo mbaff_constrained.src
x264 --quiet --no-progress --threads 1 --input-res 352x288 --fps 25 --no-cabac --profile high --tff \
     --bframes 0 --constrained-intra --keyint 30 --no-deblock -o mbaff_constrained.264 \
     mbaff_constrained.src 2>/dev/null
oracle mbaff_constrained
echo "mbaff_constrained 352 288 420" >>inter.list.tmp
# The same with B pictures: the lower half available, above-left samples of inter macroblocks.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=704x576:rate=25" \
       -vf "crop=500:400:x=12*n+80:y=9*n+40,scale=352x288,noise=alls=20:allf=t" -frames:v 20 \
       -pix_fmt yuv420p -f rawvideo mbaff_constrained_b.src
x264 --quiet --no-progress --threads 1 --input-res 352x288 --fps 25 --no-cabac --profile high --tff \
     --constrained-intra --keyint 20 --no-deblock -o mbaff_constrained_b.264 \
     mbaff_constrained_b.src 2>/dev/null
oracle mbaff_constrained_b
echo "mbaff_constrained_b 352 288 420" >>inter.list.tmp
# CABAC, B pictures and the loop filter: vertical chroma beside half a left column.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=704x576:rate=25" \
       -vf "crop=500:400:x=9*n+60:y=7*n+30,scale=352x288,noise=alls=15:allf=t" -frames:v 20 \
       -pix_fmt yuv420p -f rawvideo mbaff_constrained_cabac.src
x264 --quiet --no-progress --threads 1 --input-res 352x288 --fps 25 --profile high --tff \
     --constrained-intra --keyint 20 --deblock 0:0 -o mbaff_constrained_cabac.264 \
     mbaff_constrained_cabac.src 2>/dev/null
oracle mbaff_constrained_cabac
echo "mbaff_constrained_cabac 352 288 420" >>inter.list.tmp
# The interlaced flags of libx264 through ffmpeg (MBAFF), CABAC with cabac_init_idc 2.
makeSource mbaff_lavc.src 352x288 10 "$mbaffMotion" 704x576
ffmpeg -nostdin -v error -y -f rawvideo -s 352x288 -pix_fmt yuv420p -i mbaff_lavc.src -c:v libx264 -threads 1 \
       -flags +ildct+ilme -x264-params "cabac-idc=2:bframes=2:ref=2:keyint=10" -f h264 mbaff_lavc.264
oracle mbaff_lavc
echo "mbaff_lavc 352 288 420" >>inter.list.tmp

# Public conformance streams (CAVLC and CABAC, frames and field pictures, long-term
# references, I_PCM, scaling lists with weighted prediction) with ffmpeg's decode.
# ffmpeg crops exactly with the unaligned flag (CVFC1_Sony_C crops 8 samples of the left).
for f in BA1_FT_C.264 BASQP1_Sony_C.jsv CI1_FT_B.264 CVFC1_Sony_C.jsv LS_SVA_D.264 \
         MIDR_MW_D.264 MPS_MW_A.264 MR1_BT_A.h264 MR2_TANDBERG_E.264 NRF_MW_E.264 \
         QCIF_2P_I_allIPCM.264 SVA_FM1_E.264 test_scalinglist_jm.264; do
  name=conf_$(echo "$f" | sed 's/\..*//')
  if [ -f "$shared/h264/$f" ]; then
    # Never write through a link left by an earlier run: it points into the shared samples.
    rm -f "$name.264"
    case "$f" in
      # The long ones are cut to their first pictures, so the test stays short.
      BA1_FT_C.* | CI1_FT_B.* | LS_SVA_D.* | MPS_MW_A.*)
        ffmpeg -nostdin -v error -n -i "$shared/h264/$f" -c:v copy -frames:v 40 -f h264 \
               "$name.264" ;;
      *) ln -sf "$shared/h264/$f" "$name.264" ;;
    esac
    ffmpeg -nostdin -v error -y -threads 1 -flags unaligned -i "$name.264" \
           -f rawvideo -pix_fmt yuv420p "$name.yuv"
    size=$(ffprobe -v error -flags unaligned -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
           "$name.264" | tr , ' ')
    echo "$name $size" >>conf.list.tmp
  else
    echo "$name" >>conf-missing.list
  fi
done

mv conf.list.tmp conf.list
mv inter.list.tmp inter.list
made_once_done
