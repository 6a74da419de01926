#!/bin/sh
# Seeds of fuzz_h264_compact: near-compact units from the intra streams of the flat corpus
# (the SPS, PPS and first slice payloads of each, back to back without start codes and NAL
# header bytes), led by the two setting bytes the target reads (set 1, units of 7,906 bytes).
#   make-compact-seeds.sh <corpus folder> <seed folder>
set -eu
mkdir -p "$2"
for f in "$1"/intra_*.264 "$1"/ibp.264; do
  [ -f "$f" ] || continue
  python3 - "$f" "$2/$(basename "$f" .264).unit" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
units = [u for u in data.split(b'\x00\x00\x01') if u]
units = [u for u in (v.rstrip(b'\x00') for v in units) if u]
pick = {}
for u in units:
    t = u[0] & 0x1F
    if t in (7, 8, 5, 1) and t not in pick and not (t == 1 and 5 in pick):
        pick[t] = u[1:]
body = pick.get(7, b'') + pick.get(8, b'') + pick.get(5, pick.get(1, b''))
open(sys.argv[2], 'wb').write(b'\x00\xff' + body)
PY
done
