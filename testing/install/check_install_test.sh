#!/usr/bin/env bash
# check_install_test.sh <cmake> <build-dir> <check-script>
# Installs both components of the build, checks the layout as it is, then plants one
# fault per case in a fresh copy and expects the check to fail naming it.
set -uo pipefail

[ $# -eq 3 ] || { echo "usage: $0 <cmake> <build-dir> <check-script>" >&2; exit 2; }
CMAKE="$1" BUILD="$2" CHECK="$3"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qx-install-test.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

for component in deliverables platform; do
  "$CMAKE" --install "$BUILD" --prefix "$WORK/pristine/$component" --component "$component" >/dev/null \
    || { echo "FAIL: install of the $component component"; exit 1; }
done

failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# run_case <name> <expected status> <mutation (shell text, $D and $P set)> <expected line>...
run_case() {
  local name="$1" want="$2" mutation="$3"; shift 3
  local dir="$WORK/case" out status line
  rm -rf "$dir" && cp -a "$WORK/pristine" "$dir"
  D="$dir/deliverables" P="$dir/platform" bash -ec "$mutation" || { fail "$name" "mutation failed"; return; }
  out="$("$CHECK" "$dir/deliverables" "$dir/platform" 2>&1)"
  status=$?
  [ "$status" -eq "$want" ] || fail "$name" "exit status $status, expected $want"
  for line in "$@"; do
    line="${line//@D@/$dir/deliverables}"
    line="${line//@P@/$dir/platform}"
    grep -qxF -- "$line" <<<"$out" || fail "$name" "no line: $line"
  done
  [ "$failures" -eq 0 ] || printf '%s\n' "--- output of the check [$name]:" "$out"
}

run_case "layout as installed" 0 "true" \
  "install check: 53 deliverables and $(cd "$WORK/pristine/platform" && find . -type f | wc -l) platform files, every library found"

# Every fault at once, in one copy (each run of the check costs a loader call per file):
# - a deliverable left out, and a test probe shipped in its place;
# - a stand-in missing (libzlog);
# - a deliverable among the stand-ins, which the loader's path then prefers;
# - a program outside bin/, where its run path ($ORIGIN/../lib, $ORIGIN) reaches nothing;
# - a script among the programs.
run_case "planted faults" 1 '
  rm "$D/lib/libnetcfg.so"
  cp "$D/lib/libdevtables.so" "$D/lib/libdatafacade_probe.so"
  rm "$P/lib/libzlog.so"
  cp "$D/lib/libwatchdog.so" "$P/lib/"
  cp "$D/bin/kvstore_put" "$D/"
  printf "#!/bin/sh\n" >"$D/bin/helper.sh"' \
  "install check: deliverable missing from the install: lib/libnetcfg.so" \
  "install check: installed with the deliverables but not one of them: lib/libdatafacade_probe.so" \
  "install check: @D@/bin/uart: needs libnetcfg.so, found neither in the install nor in the system" \
  "install check: @D@/bin/devpoint_dump: needs libnetcfg.so, found neither in the install nor in the system" \
  "install check: @D@/bin/uart: needs libzlog.so, found neither in the install nor in the system" \
  "install check: @P@/bin/msgbroker: needs libzlog.so, found neither in the install nor in the system" \
  "install check: deliverable installed with the platform stand-ins: lib/libwatchdog.so" \
  "install check: @D@/bin/uart: needs libwatchdog.so, resolved to @P@/lib/libwatchdog.so instead of the installed @D@/lib/libwatchdog.so" \
  "install check: installed with the deliverables but not one of them: kvstore_put" \
  "install check: @D@/kvstore_put: needs liblogsetup.so, found neither in the install nor in the system" \
  "install check: installed with the deliverables but not one of them: bin/helper.sh" \
  "install check: @D@/bin/helper.sh: not an ELF program or library"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
