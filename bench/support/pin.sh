# Sourced by the benchmark scripts: sets `pin` to a taskset prefix for the last core this shell
# may use (empty where taskset is missing), so one run stays on one core.
pin=""
if command -v taskset >/dev/null 2>&1; then
  cpus=$(taskset -pc $$ | sed 's/.*: //')
  pin="taskset -c ${cpus##*[,-]}"
fi
