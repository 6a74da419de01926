#!/bin/sh
# Runs one test program in a fresh temporary HOME / XDG root, removed afterwards; at the
# lower priority SENTRAVA_TEST_NICE gives (a test that keeps no pace, see SentravaBuild.cmake).
# GoogleTest's TempDir() (TEST_TMPDIR) is a folder of the same root, so files a test names by
# a fixed name there meet no other run's (two builds' tests on one machine) and do not stay.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/sentrava-test.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/tmp"
nice=""
[ "${SENTRAVA_TEST_NICE:-0}" -gt 0 ] && nice="nice -n $SENTRAVA_TEST_NICE"
HOME="$root/home" XDG_DATA_HOME="$root/data" TEST_TMPDIR="$root/tmp" SENTRAVA_TEST_ROOT="$root" \
  $nice "$@"
