#!/usr/bin/env bash
# The main road of the system on this host: a simulated QN3/3 UPS on a pseudo-terminal,
# the UPS polling host with libups_zorla_qn3p walking one full poll cycle and sending one
# control command, then the decoded UPS record. Needs no root; works from any directory.
#   testing/demo/run_demo.sh <build-dir>
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
BUILD="$(cd "$1" && pwd)"
SIM="$BUILD/testing/upssim/upssim"
HOST="$BUILD/platform/upshost/upshost"
PLUGIN="$BUILD/ups/zorla_qn3p/libups_zorla_qn3p.so"
for f in "$SIM" "$HOST" "$PLUGIN"; do
  [ -e "$f" ] || { echo "ERROR: $f is not built" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/qx730-demo.XXXXXX")"
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The unit's file tree under $WORK/root: the log configuration of the host, with the
# plug-in's DEBUG lines shown on standard output.
mkdir -p "$WORK/root/home/root/config" "$WORK/run"
cat > "$WORK/root/home/root/config/log.conf" <<'CONF'
[formats]
line = "%d(%H:%M:%S).%ms %V %F:%U:%L %m%n"
[rules]
upshost.DEBUG >stdout; line
sys.INFO >stdout; line
CONF

echo "== starting the simulated QN3/3 UPS"
"$SIM" --link "$WORK/ttyUPS" --set model=QN3-40K --set in_vol_a=228.7 --warn 10 \
  >"$WORK/sim.out" 2>"$WORK/sim.log" &
SIM_PID=$!
for _ in $(seq 50); do [ -e "$WORK/ttyUPS" ] && break; sleep 0.1; done
[ -e "$WORK/ttyUPS" ] || { echo "ERROR: the simulator did not start" >&2; cat "$WORK/sim.log" >&2; exit 1; }
echo "   $(head -n1 "$WORK/sim.out") linked as $WORK/ttyUPS"

echo "== polling: one full cycle, shutdown in 90 s (control type 5) after step 3"
status=0
( cd "$WORK/run" &&
  QX730_ROOT="$WORK/root" QX730_MDB_DIR="$WORK/mdb" "$HOST" --plugin "$PLUGIN" --device "$WORK/ttyUPS" \
    --baud 2400 --cycles 1 --ctrl 5,90 --ctrl-after 3 --slot 1 --up-load 100 --up-temp 400 \
    --mdb-set debug:ups_so=1 ) || status=$?

echo "== what the simulated UPS received"
sed 's/^/   /' "$WORK/sim.log"
if [ "$status" -ne 0 ]; then
  echo "ERROR: the polling host ended with status $status" >&2
  exit "$status"
fi
grep -q 'control command "S01\\r" received' "$WORK/sim.log" || { echo "ERROR: no control command reached the UPS" >&2; exit 1; }
echo "== demo done"
