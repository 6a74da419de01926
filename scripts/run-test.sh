#!/bin/sh
# Runs one test program in a fresh temporary HOME / XDG root, removed afterwards.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/sentrava-test.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data"
HOME="$root/home" XDG_DATA_HOME="$root/data" SENTRAVA_TEST_ROOT="$root" "$@"
