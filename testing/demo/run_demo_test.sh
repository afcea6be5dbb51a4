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

# Every place the demo points into its record before the polling ("-> block.field value")
# must be found in the record that follows, in that record's own form: decoded, a line of
# the field that ends in the value; as stored, exactly "  block.field = value" (a note in
# brackets after the value explains it and is not part of the record).
check_pointers() {
  local form="$1" start line target field rest value found n=0
  start="$(first_of "$2")"
  [ -n "$start" ] || { fail "$form: no record header /$2/"; return; }
  local before record
  before="$(head -n "$((start - 1))" <<<"$out")"
  record="$(tail -n "+$start" <<<"$out")"
  while IFS= read -r line; do
    target="${line#*-> }"
    [[ "$target" =~ ^([a-z]+\.[A-Za-z_]+)\ (.+)$ ]] || continue
    field="${BASH_REMATCH[1]}"
    rest="${BASH_REMATCH[2]}"
    n=$((n + 1))
    found=""
    if [ "$form" = raw ]; then
      if [[ "$rest" == "= "* ]]; then
        value="${rest#= }"
        value="${value%% (*}"
        grep -qxF -- "  $field = $value" <<<"$record" && found=1
      fi
    else
      while IFS= read -r rline; do
        rline="${rline#"${rline%%[! ]*}"}"
        [[ "$rline" == "$field "* && "$rline" == *" $rest" ]] && { found=1; break; }
      done <<<"$record"
    fi
    [ -n "$found" ] || fail "$form: the introduction says \"$target\", which the record does not show"
  done < <(grep -- '-> ' <<<"$before")
  # The model, the input voltage, the fan failure, the battery status, the output source
  # and the battery voltage.
  [ "$n" -ge 6 ] || fail "$form: only $n pointers into the record before it"
}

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
check_pointers decoded '^the decoded record: '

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
  '  ident.manufacturer = ""' '  manager.dev_name = "UPS1"'; do
  grep -qxF -- "$line" <<<"$out" || fail "--raw: no line: $line"
done
[ -z "$(first_of '^ +input\.vol_a +.* 228\.7 V$')" ] || fail "--raw still prints physical values"
check_pointers raw '^record:$'
# Both kinds of "not reported" are explained before the record shows them.
for said in 'NA = a number not reported' '"" = a text not reported'; do
  n="$(first_of "$said")"
  [ -n "$n" ] && [ "$n" -lt "$(first_of '^record:$')" ] || fail "--raw: the introduction does not say: $said"
done
if [ "$failures" -ne 0 ]; then
  printf '%s\n' "--- output of the demo with --raw:" "$out"
  exit 1
fi
echo "demo output checked"
