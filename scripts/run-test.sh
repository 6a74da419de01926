#!/bin/sh
# Runs one test program in a fresh temporary HOME / XDG root, removed afterwards; at the
# lower priority SENTRAVA_TEST_NICE gives (a test that only computes, see SentravaBuild.cmake).
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/sentrava-test.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data"
nice=""
[ "${SENTRAVA_TEST_NICE:-0}" -gt 0 ] && nice="nice -n $SENTRAVA_TEST_NICE"
HOME="$root/home" XDG_DATA_HOME="$root/data" SENTRAVA_TEST_ROOT="$root" $nice "$@"
