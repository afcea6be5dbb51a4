#!/usr/bin/env bash
# demo_args_test.sh
# The demo scripts' arguments: help on --help and -h (exit 0), the usage and a non-zero
# exit for bad arguments, a clear error for a build directory that does not exist. Needs
# no build: nothing here gets as far as installing, building or running. Should a script
# go on anyway, the stand-ins of apt-get, dpkg-query, sudo and cmake first in PATH stop
# it and say so.
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TOP="$(cd "$HERE/../.." && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qx730-demo-args.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin" "$WORK/empty-build"
for cmd in apt-get dpkg-query sudo cmake; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/went-on"\nexit 1\n' "$cmd" "$WORK" > "$WORK/bin/$cmd"
  chmod +x "$WORK/bin/$cmd"
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check <script> <expected status> <stdout pattern> <stderr pattern> <args...>
# Patterns are extended regular expressions; "" asks for an empty stream.
check() {
  local script="$1" want="$2" out_re="$3" err_re="$4"
  shift 4
  local what="$script${*:+ $*}" status out err
  rm -f "$WORK/went-on"
  (cd "$WORK" && PATH="$WORK/bin:$PATH" "$TOP/$script" "$@" >"$WORK/out" 2>"$WORK/err")
  status=$?
  out="$(cat "$WORK/out")"
  err="$(cat "$WORK/err")"
  [ "$status" -eq "$want" ] || fail "$what: exit status $status, not $want"
  if [ -z "$out_re" ]; then
    [ -z "$out" ] || fail "$what: standard output not empty: $out"
  else
    grep -qE -- "$out_re" <<<"$out" || fail "$what: standard output without /$out_re/: $out"
  fi
  if [ -z "$err_re" ]; then
    [ -z "$err" ] || fail "$what: standard error not empty: $err"
  else
    grep -qE -- "$err_re" <<<"$err" || fail "$what: standard error without /$err_re/: $err"
  fi
  [ ! -e "$WORK/went-on" ] || fail "$what: went on to install or build: $(cat "$WORK/went-on")"
}

demo=scripts/demo.sh
run=testing/demo/run_demo.sh
check $demo 0 "^usage: .*demo\.sh \[--raw\]" "" --help
check $demo 0 "^usage: .*demo\.sh \[--raw\]" "" -h
check $demo 2 "" "^usage: .*demo\.sh \[--raw\]" --bogus
check $demo 2 "" "^usage: " --raw --raw

check $run 0 "^usage: .*run_demo\.sh <build-dir> \[--raw\]" "" --help
check $run 0 "^usage: " "" -h
check $run 2 "" "^usage: "
check $run 2 "" "^usage: " "$WORK/empty-build" --bogus
check $run 1 "" "^ERROR: no build directory /no/such/dir \(" /no/such/dir
check $run 1 "" "^ERROR: no build directory /no/such/dir \(" /no/such/dir --raw
check $run 1 "" "^ERROR: $WORK/empty-build/testing/upssim/upssim is not built$" "$WORK/empty-build"

[ "$failures" -eq 0 ] || exit 1
echo "demo arguments checked"
