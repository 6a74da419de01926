#!/bin/sh
# The plug-in takes the common foundation from the server library: it needs
# libKestrixServer.so and defines no symbol that the server library defines (a second copy
# would make two log stores and two configurations in a player's process).
#   foundation_check.sh PLUGIN SERVER_LIBRARY
set -eu
plugin=${1:?usage: foundation_check.sh PLUGIN SERVER_LIBRARY}
server=${2:?usage: foundation_check.sh PLUGIN SERVER_LIBRARY}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! readelf -d "$plugin" | grep -q 'NEEDED.*\[libKestrixServer\.so\]'; then
  echo "$plugin does not need libKestrixServer.so" >&2
  exit 1
fi
# Strong definitions (code, data, read-only data, zeroed data); the linker's own markers of
# the image's end are in every library.
strong() {
  nm -D --defined-only "$1" | awk '$2 ~ /^[TDBR]$/ { print $3 }' |
    grep -v -x -e _edata -e _end -e __bss_start | sort -u
}
strong "$plugin" > "$tmp/plugin"
strong "$server" > "$tmp/server"
[ -s "$tmp/server" ] || { echo "no symbols read from $server" >&2; exit 1; }
comm -12 "$tmp/plugin" "$tmp/server" > "$tmp/both"
if [ -s "$tmp/both" ]; then
  echo "$(wc -l < "$tmp/both") symbols defined by both $plugin and $server, for example:" >&2
  head -20 "$tmp/both" | c++filt >&2
  exit 1
fi
echo "$(wc -l < "$tmp/plugin") symbols of the plug-in, none of them the server library's"
