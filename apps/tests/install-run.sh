#!/bin/sh
# The install tree as a user gets it: the build installed into a staging folder, its
# monitor started from there, a page that reaches "Init" on the server the monitor starts
# for it, and Ctrl-C ending the monitor with its server.
#   install-run.sh <build folder> <source folder> <server major version>
set -eu
build=$1
source=$2
major=$3
root=${SENTRAVA_TEST_ROOT:?run through scripts/run-test.sh}
stage=$root/stage

cmake --install "$build" --prefix "$stage" > "$root/install.out"
test -x "$stage/bin/ArvencoSentravaMonitor"
test -x "$stage/bin/Sentrava$major/ArvencoSentrava"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
data=$XDG_DATA_HOME/sentrava/LocalLow/Arvenco/Sentrava
mkdir -p "$data/PlayerManager" "$data/Arvenco"
echo "websocket.unsecured.ports=$port" > "$data/PlayerManager/sentrava.props"
# The operator's setting for the brand's server (a page may not set ports).
echo "websocket.policy.port=0" > "$data/Arvenco/sentrava.props"

"$stage/bin/ArvencoSentravaMonitor" > "$root/monitor.out" 2>&1 &
monitor=$!
trap 'kill -KILL $monitor 2>/dev/null || true' EXIT
tries=0
until grep -q "listening on ws://127.0.0.1:$port" "$root/monitor.out"; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ]; then
    echo "the monitor did not start listening:"; cat "$root/monitor.out"; exit 1
  fi
  sleep 0.1
done

python3 "$source/scripts/page.py" --monitor-port "$port" --version "$major.0.0" \
  --set player.seek.timeout=5000 > "$root/page.out"
cat "$root/page.out"
grep -q '^Monitor.Connect: {"svStatus": {"statusType": 0' "$root/page.out"
grep -q '^Init: {"header"' "$root/page.out"

kill -INT $monitor
status=0
wait $monitor || status=$?
trap - EXIT
cat "$root/monitor.out"
if [ $status -ne 0 ]; then echo "the monitor ended with $status"; exit 1; fi
grep -q "Sentrava monitor: stopped" "$root/monitor.out"
