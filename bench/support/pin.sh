# Sourced by the benchmark scripts: sets `pin` to a taskset prefix for the last core this shell
# may use (empty where taskset is missing), so one run stays on one core, and `pin4` to one for
# the last four cores it may use (empty with fewer than four), for the runs with threads.
# Both stay inside the shell's own affinity: `taskset -c 5-8 bench/h264/run.sh` keeps every run
# on cores 5 to 8.
pin=""
pin4=""
if command -v taskset >/dev/null 2>&1; then
  pin_c1="" pin_c2="" pin_c3="" pin_c4=""
  for pin_range in $(taskset -pc $$ | sed 's/.*: //' | tr ',' ' '); do
    pin_cpu=${pin_range%-*}
    while [ "$pin_cpu" -le "${pin_range#*-}" ]; do
      pin_c1=$pin_c2 pin_c2=$pin_c3 pin_c3=$pin_c4 pin_c4=$pin_cpu
      pin_cpu=$((pin_cpu + 1))
    done
  done
  pin="taskset -c $pin_c4"
  [ -n "$pin_c1" ] && pin4="taskset -c $pin_c1,$pin_c2,$pin_c3,$pin_c4"
fi
