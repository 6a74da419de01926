#!/bin/sh
# Seeds of fuzz_h264_flat: the streams of the flat corpus, each led by the three setting
# bytes the target reads (set 1, pictures converted, chunks of 697 bytes).
#   make-flat-seeds.sh <corpus folder> <seed folder>
set -eu
mkdir -p "$2"
for f in "$1"/*.264; do
  [ -f "$f" ] || continue
  { printf '\000\001\030'; cat "$f"; } >"$2/$(basename "$f")"
done
