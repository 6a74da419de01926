#!/bin/sh
# Seeds of fuzz_h264_decode: the short x264 streams of the output-order corpus, each led by
# the two setting bytes the target reads (no settings, chunks of 593 bytes).
#   make-decode-seeds.sh <order corpus folder> <seed folder>
set -eu
mkdir -p "$2"
for f in "$1"/*.264; do
  [ -f "$f" ] || continue
  { printf '\000\020'; cat "$f"; } >"$2/$(basename "$f")"
done
