#!/bin/sh
# Checks that scripts/fuzz.sh fails a target whose run printed a sanitizer report, even when
# the program itself exited with 0, and passes a clean one. Stand-in "fuzz targets" are small
# shell programs that print what a real one would. A target started after the run beside it
# ended gets the late time.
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

# A target that starts once the late file exists gets FUZZ_LATE_SECONDS instead of its time
# (libFuzzer is given one second less: it ends a second after its limit).
printf '#!/bin/sh\necho "limit $1" >&2\n' >"$dir/fuzz_limit"
chmod +x "$dir/fuzz_limit"
limit() {  # limit <expected -max_total_time> [late file]
  FUZZ_SECONDS=9 FUZZ_LATE_SECONDS=3 FUZZ_LATE_FILE="${2:-}" \
    "$here/fuzz.sh" --one "$dir" "$dir/fuzz_limit" >/dev/null 2>&1
  grep -qx "limit -max_total_time=$1" "$dir/fuzz_limit.log" ||
    { echo "fuzz_test: expected -max_total_time=$1:"; cat "$dir/fuzz_limit.log"; fail=1; }
}
limit 8
limit 8 "$dir/no-such-file"
touch "$dir/tests-ended"
limit 2 "$dir/tests-ended"
# What a target finds goes into the build folder, never into the source tree the script runs
# in: a stand-in writes a slow unit where libFuzzer would (its -artifact_prefix, else the
# current folder).
cat >"$dir/fuzz_slow" <<'TARGET'
#!/bin/sh
prefix=""
for argument; do
  case "$argument" in -artifact_prefix=*) prefix=${argument#-artifact_prefix=} ;; esac
done
echo "slow" >"${prefix}slow-unit-fuzz-test-$$"
echo "stat::number_of_executed_units: 1" >&2
TARGET
chmod +x "$dir/fuzz_slow"
FUZZ_SECONDS=1 "$here/fuzz.sh" --one "$dir" "$dir/fuzz_slow" >/dev/null 2>&1 || true
if ! ls "$dir/artifacts/fuzz_slow/" | grep -q '^slow-unit-fuzz-test-'; then
  echo "fuzz_test: the slow unit is not in the build folder's artifacts"; fail=1
fi
if ls "$here/.." | grep -q '^slow-unit-fuzz-test-'; then
  echo "fuzz_test: a slow unit was written into the source tree"; rm -f "$here"/../slow-unit-fuzz-test-*
  fail=1
fi
[ "$fail" -eq 0 ] && echo "fuzz_test: reports fail the run, a clean run passes, a late target runs its late time, findings stay in the build folder"
exit "$fail"
