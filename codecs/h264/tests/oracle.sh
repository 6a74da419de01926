# Sourced by the corpus scripts: oracle NAME writes ffmpeg's decode of NAME.264 as NAME.yuv
# (4:2:0 planes; monochrome pictures with chroma 128), the tests' oracle. A stream ffmpeg
# reports errors on (it conceals them) is no oracle: the corpus step fails and names it.
oracle() {
  ffmpeg -nostdin -v error -y -threads 1 -i "$1.264" -f rawvideo -pix_fmt yuv420p "$1.yuv" 2>"$1.err"
  if [ -s "$1.err" ]; then
    echo "ffmpeg does not decode $1.264 cleanly:" >&2
    cat "$1.err" >&2
    exit 1
  fi
  rm -f "$1.err"
}
