#!/bin/sh
# Seeds of fuzz_h264_decode: the short x264 streams of a corpus folder (those under 40 KB),
# each led by the two setting bytes the target reads (no settings, chunks of 593 bytes,
# macroblocks decoded).
#   make-decode-seeds.sh <corpus folder> <seed folder> [name prefix]
set -eu
mkdir -p "$2"
for f in "$1"/*.264; do
  [ -f "$f" ] || continue
  case "$(basename "$f")" in conf_*) continue ;; esac  # public conformance streams: not seeds
  [ "$(wc -c <"$f")" -lt 40960 ] || continue
  { printf '\000\020'; cat "$f"; } >"$2/${3:-}$(basename "$f")"
done
