#!/bin/sh
# Checks that scripts/fuzz.sh fails a target whose run printed a sanitizer report, even when
# the program itself exited with 0, and passes a clean one. Stand-in "fuzz targets" are small
# shell programs that print what a real one would.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM

target() {  # target <name> <exit status> <line printed>
  printf '#!/bin/sh\necho "%s" >&2\necho "stat::number_of_executed_units: 7" >&2\nexit %s\n' \
    "$3" "$2" >"$dir/$1"
  chmod +x "$dir/$1"
}
target fuzz_clean 0 "Done 7 runs in 1 second(s)"
target fuzz_ubsan 0 "lib/x.cpp:3:5: runtime error: signed integer overflow"
target fuzz_asan 1 "==123==ERROR: AddressSanitizer: heap-buffer-overflow"
target fuzz_leak 0 "SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s)."

fail=0
expect() {  # expect <status> <target>
  status=0
  FUZZ_SECONDS=1 "$here/fuzz.sh" --one "$dir" "$dir/$2" >"$dir/out" 2>&1 || status=$?
  if [ "$status" -ne "$1" ]; then
    echo "fuzz_test: $2 gave exit $status, expected $1:"; cat "$dir/out"; fail=1
  fi
}
expect 0 fuzz_clean
expect 1 fuzz_ubsan
expect 1 fuzz_asan
expect 1 fuzz_leak
grep -q "fuzz_leak FAILED" "$dir/out" || { echo "fuzz_test: no FAILED line"; fail=1; }
[ "$fail" -eq 0 ] && echo "fuzz_test: reports fail the run, a clean run passes"
exit "$fail"
