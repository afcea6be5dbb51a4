#!/usr/bin/env bash
# run_demo_test.sh <build-dir>
# Runs the demo on a build and checks that its reader can match what the simulator was
# asked for with what the record shows, without knowing how the record encodes values:
# physical values with units, codes with their meaning, the host's own settings apart.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$("$HERE/run_demo.sh" "$1" 2>&1)"
status=$?

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Line numbers (1-based) of the lines matching an extended regular expression.
lines_of() { grep -nE -- "$1" <<<"$out" | cut -d: -f1; }
first_of() { lines_of "$1" | head -n1; }
last_of() { lines_of "$1" | tail -n1; }

[ "$status" -eq 0 ] || fail "run_demo.sh ended with status $status"
[ "$(tail -n1 <<<"$out")" = "== demo done" ] || fail "the demo did not reach its end"

# What the demo asks the simulator for is told before the polling starts.
polling="$(first_of '^== polling')"
[ -n "$polling" ] || fail "no polling header"
polling="${polling:-0}"
for cond in 'QN3-40K' '228\.7 V' 'warning flag 10 .*fan failure.*alarm\.fan_fail'; do
  n="$(first_of "$cond")"
  [ -n "$n" ] && [ "$n" -lt "$polling" ] || fail "no simulated condition /$cond/ before the polling"
done

# The record: physical values with their units, codes with their meaning.
for line in \
  '^ +ident\.model +.*"QN3-40K"$' \
  '^ +input\.vol_a +.* 228\.7 V$' \
  '^ +input\.freq_a +.* 50\.0 Hz$' \
  '^ +battery\.vol_f +.* 435\.0 V$' \
  '^ +battery\.temp_f +.* 25\.5 °C$' \
  '^ +output\.load_a +.* 35 %$' \
  '^ +battery\.status_f +.* 2 \(normal\)$' \
  '^ +output\.output_source +.* 3 \(normal, on inverter\)$' \
  '^ +alarm\.fan_fail +.*fan failure +1 \(active\)$' \
  '^ +alarm\.batt_bad +.* 0 \(not active\)$' \
  '^ +not reported \(NA\): .*\bcur_f\b'; do
  [ -n "$(first_of "$line")" ] || fail "no line /$line/"
done
[ -z "$(first_of '^ +input\.vol_a = 2287$')" ] || fail "the record is printed raw"

# The host's own settings come after everything the UPS reported, under their own heading.
host="$(first_of '^device settings held by the host')"
if [ -z "$host" ]; then
  fail "no section of the host's settings"
else
  first_manager="$(first_of '^ +manager\.')"
  last_device="$(last_of '^ +(ident|battery|input|output|bypass|alarm)\.')"
  [ -n "$first_manager" ] && [ "$first_manager" -gt "$host" ] || fail "manager fields outside the host's section"
  [ -n "$last_device" ] && [ "$last_device" -lt "$host" ] || fail "device fields inside the host's section"
  n="$(first_of '^ +manager\.dev_name +.*"UPS1"$')"
  [ -n "$n" ] && [ "$n" -gt "$host" ] || fail "no device name in the host's section"
fi

if [ "$failures" -ne 0 ]; then
  printf '%s\n' "--- output of the demo:" "$out"
  exit 1
fi

# For engineers the record stays available as stored.
out="$("$HERE/run_demo.sh" "$1" --raw 2>&1)"
status=$?
[ "$status" -eq 0 ] || fail "run_demo.sh --raw ended with status $status"
for line in '  input.vol_a = 2287' '  battery.status_f = 2' '  alarm.fan_fail = 1' '  battery.cur_f = NA' \
  '  manager.dev_name = "UPS1"'; do
  grep -qxF -- "$line" <<<"$out" || fail "--raw: no line: $line"
done
[ -z "$(first_of '^ +input\.vol_a +.* 228\.7 V$')" ] || fail "--raw still prints physical values"
if [ "$failures" -ne 0 ]; then
  printf '%s\n' "--- output of the demo with --raw:" "$out"
  exit 1
fi
echo "demo output checked"
