#!/bin/sh
# Installs, from Debian's packages, every library and tool Sentrava builds and tests with.
# Idempotent: packages already present are skipped. Run as root (or with sudo available).
set -eu

PACKAGES="
  build-essential cmake ninja-build ccache pkg-config git python3 curl ca-certificates
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-date-time-dev libboost-regex-dev
  libwebsocketpp-dev libssl-dev libcurl4-openssl-dev libuv1-dev
  libupnp-dev libsqlite3-dev sqlite3 libpugixml-dev zlib1g-dev libpng-dev libturbojpeg0-dev
  nlohmann-json3-dev
  libglib2.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  ffmpeg x264 libyuv-dev openssl faad
  libavcodec-dev libavutil-dev libswscale-dev
  chromium
  dbus-daemon libproxy1v5
  xvfb x11-utils xauth libx11-dev libxext-dev libxcomposite-dev libxrandr-dev libxfixes-dev
  libxtst-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libpango1.0-dev libcairo2-dev fonts-liberation2 binutils gdb
  iproute2 util-linux
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "setup: every package is present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
