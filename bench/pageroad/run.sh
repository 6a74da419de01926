#!/bin/sh
# A 60 s 1080p60 H.264 High 12 Mbit/s HLS presentation through the whole page road (monitor,
# server, player, frame packets to a page client), the installed system pinned to two cores,
# with the brand's multithreaded decoding on and then off; every picture must come. The
# stream is made once into ~/.cache/sentrava-bench/pageroad. BUILD_DIR is an optimised build
# (configure it with -DCMAKE_BUILD_TYPE=Release -DSENTRAVA_SANITIZE=); further options go to
# pageroad.py (--cores, --client-cores, --decoding on|off|both, --cache; see --help).
#   bench/pageroad/run.sh [BUILD_DIR] [OPTIONS]   (default build/release, cores 0,1)
set -eu
build=${1:-build/release}
[ $# -gt 0 ] && shift
exec python3 "$(dirname "$0")/pageroad.py" --build "$build" "$@"
