#!/usr/bin/env bash
# The main road of the system on this host: a simulated QN3/3 UPS on a pseudo-terminal,
# the UPS polling host with libups_zorla_qn3p walking one full poll cycle and sending one
# control command, then the decoded UPS record. Needs no root; works from any directory.
#   testing/demo/run_demo.sh <build-dir> [--raw]
# --raw prints the record as stored (integers in tenths, bare codes) instead of with units
# and meanings.
set -euo pipefail

USAGE="usage: $0 <build-dir> [--raw]"
usage() { echo "$USAGE" >&2; exit 2; }
case "${1-}" in
  -h | --help) echo "$USAGE"; exit 0 ;;
esac
[ $# -ge 1 ] && [ $# -le 2 ] || usage
RAW=()
if [ $# -eq 2 ]; then
  [ "$2" = "--raw" ] || usage
  RAW=(--raw)
fi
[ -d "$1" ] || { echo "ERROR: no build directory $1 (scripts/demo.sh makes one in build/demo)" >&2; exit 1; }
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

# What the demo asks the simulator for, told before the polling so that each can be found
# again in the record. Position 10 of the UPS's warning flags (its QWS reply) is the fan
# failure; every other flag stays off and every other value at the simulator's default.
MODEL=QN3-40K
IN_VOL_A=228.7   # one decimal: the record keeps volts in tenths
WARN_POS=10

# Where each condition shows, written as the record that follows prints it: decoded (field,
# then the value with its unit or the meaning of its code) or as stored (field = the integer
# in the record's own scale, the bare code or the text).
if [ ${#RAW[@]} -eq 0 ]; then
  RECORD="the decoded record"
  SHOWS=("ident.model \"$MODEL\"" "input.vol_a $IN_VOL_A V" "alarm.fan_fail 1 (active)"
         "battery.status_f 2 (normal)" "output.output_source 3 (normal, on inverter)"
         "the other alarms it reports 0 (not active)")
  BATT_VOL_SHOWS="battery.vol_f 435.0 V"
else
  RECORD="the record as stored"
  SHOWS=("ident.model = \"$MODEL\"" "input.vol_a = ${IN_VOL_A/./} (tenths of V)" "alarm.fan_fail = 1 (active)"
         "battery.status_f = 2 (normal)" "output.output_source = 3 (normal, on inverter)"
         "the other alarms it reports = 0 (not active)")
  BATT_VOL_SHOWS="battery.vol_f = 4350 (tenths of V)"
fi
echo "== simulated conditions, and where $RECORD shows them (all else: the simulator's defaults)"
printf '   %-38s -> %s\n' \
  "model text the UPS reports: $MODEL" "${SHOWS[0]}" \
  "input voltage, phase A: $IN_VOL_A V" "${SHOWS[1]}" \
  "UPS warning flag $WARN_POS on: fan failure" "${SHOWS[2]}" \
  "every other warning flag off" "${SHOWS[3]}" \
  "" "${SHOWS[4]}" \
  "" "${SHOWS[5]}"

echo "== starting the simulated QN3/3 UPS"
"$SIM" --link "$WORK/ttyUPS" --set "model=$MODEL" --set "in_vol_a=$IN_VOL_A" --warn "$WARN_POS" \
  >"$WORK/sim.out" 2>"$WORK/sim.log" &
SIM_PID=$!
for _ in $(seq 50); do [ -e "$WORK/ttyUPS" ] && break; sleep 0.1; done
[ -e "$WORK/ttyUPS" ] || { echo "ERROR: the simulator did not start" >&2; cat "$WORK/sim.log" >&2; exit 1; }
echo "   $(head -n1 "$WORK/sim.out") linked as $WORK/ttyUPS"

echo "== polling: one full cycle of 15 steps; after step 3 the command \"shut down in 90 s\" (control type 5)"
cat <<'LEGEND'
   The plug-in line names the library, its interface version, its maker (category) and the
   model line it serves (identity). A step line: the poll index, the request sent to the UPS,
   the reply length expected and received, and the plug-in's verdict (parse 0 = reply taken
   into the record, 3 = rejected). The shutdown goes out as "S01\r": the protocol counts
   whole minutes, so 90 s become 1; the UPS does not answer it (received 0 bytes).
   DEBUG lines are the plug-in's own log (memory-database switch debug:ups_so=1); their
   numbers are as the record stores them (tenths of V, A, Hz and °C).
LEGEND
if [ ${#RAW[@]} -eq 0 ]; then
  cat <<'LEGEND'
   The decoded record comes after the last step: each field the UPS reported with its
   meaning and its value, those it did not report named under "not reported (NA)".
LEGEND
else
  cat <<'LEGEND'
   The record as stored comes after the last step ("record:"), one line per field:
   integers in the record's own scale (tenths of V, A, Hz and °C), codes bare,
   NA = a number not reported, "" = a text not reported.
LEGEND
fi
echo "   The protocol takes the battery voltage in whole volts, so the reply's 435.6 V shows as"
printf '   %-38s -> %s\n' "" "$BATT_VOL_SHOWS"
status=0
# The plug-in ends some debug lines with a line break of its own; the empty lines that
# leaves are dropped.
( cd "$WORK/run" &&
  QX730_ROOT="$WORK/root" QX730_MDB_DIR="$WORK/mdb" "$HOST" --plugin "$PLUGIN" --device "$WORK/ttyUPS" \
    --baud 2400 --cycles 1 --ctrl 5,90 --ctrl-after 3 --slot 1 --up-load 100 --up-temp 400 \
    --mdb-set debug:ups_so=1 "${RAW[@]}" ) | sed '/^$/d' || status=$?

echo "== what the simulated UPS received, and the length of its answer"
sed 's/^/   /' "$WORK/sim.log"
if [ "$status" -ne 0 ]; then
  echo "ERROR: the polling host ended with status $status" >&2
  exit "$status"
fi
grep -q 'control command "S01\\r" received' "$WORK/sim.log" || { echo "ERROR: no control command reached the UPS" >&2; exit 1; }
echo "== demo done"
