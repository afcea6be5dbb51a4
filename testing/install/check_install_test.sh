#!/usr/bin/env bash
# check_install_test.sh <cmake> <build-dir> <check-script>
# Installs both components of the build, each in a prefix of its own and both in one
# prefix, checks each layout as it is, then plants faults in a fresh copy and expects the
# check to fail naming each.
set -uo pipefail

[ $# -eq 3 ] || { echo "usage: $0 <cmake> <build-dir> <check-script>" >&2; exit 2; }
CMAKE="$1" BUILD="$2" CHECK="$3"
# Every prefix lies under a name with a space in it: the check reads paths from the
# loader's output and must take each whole.
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qx-install test.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
# The single-prefix check installs the platform component of the build with this cmake.
export CMAKE

for component in deliverables platform; do
  for prefix in "$WORK/pristine/$component" "$WORK/pristine/one"; do
    "$CMAKE" --install "$BUILD" --prefix "$prefix" --component "$component" >/dev/null \
      || { echo "FAIL: install of the $component component into $prefix"; exit 1; }
  done
done
manifest="$BUILD/install_manifest_platform.txt"
manifest_before="$(cat "$manifest")"
platform_count="$(cd "$WORK/pristine/platform" && find . -type f | wc -l)"

failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# run_case <name> <expected status> <mutation> <check arguments> <expected line>...
# The mutation is shell text with $D, $P (the two prefixes), $S (the single prefix) and
# $C (the copy holding them) set; in the arguments and the expected lines @D@, @P@, @S@,
# @C@ and @B@ (the build) stand for them.
run_case() {
  local name="$1" want="$2" mutation="$3" args=() out status line i
  local dir="$WORK/case"
  read -r -a args <<<"$4"
  shift 4
  rm -rf "$dir" && cp -a "$WORK/pristine" "$dir"
  D="$dir/deliverables" P="$dir/platform" S="$dir/one" C="$dir" bash -ec "$mutation" \
    || { fail "$name" "mutation failed"; return; }
  for i in "${!args[@]}"; do subst "${args[i]}" && args[i]="$REPLY"; done
  out="$("$CHECK" "${args[@]}" 2>&1)"
  status=$?
  [ "$status" -eq "$want" ] || fail "$name" "exit status $status, expected $want"
  for line in "$@"; do
    subst "$line"
    [[ $'\n'"$out"$'\n' == *$'\n'"$REPLY"$'\n'* ]] || fail "$name" "no line: $REPLY"
  done
  [ "$failures" -eq 0 ] || printf '%s\n' "--- output of the check [$name]:" "$out"
}
# Sets REPLY to the text with the placeholders filled in. Without a command substitution:
# a new process per line is what this test would spend its time on.
subst() {
  local s="$1"
  s="${s//@D@/$WORK/case/deliverables}"
  s="${s//@P@/$WORK/case/platform}"
  s="${s//@S@/$WORK/case/one}"
  s="${s//@C@/$WORK/case}"
  REPLY="${s//@B@/$BUILD}"
}

run_case "layout as installed, two prefixes" 0 "true" "@D@ @P@" \
  "install check: 53 deliverables and $platform_count platform files, every library found"
run_case "layout as installed, one prefix" 0 "true" "--build @B@ @S@" \
  "install check: 53 deliverables and $platform_count platform files in @S@, every library found"
# The same prefix named for both components is the single layout as well.
run_case "one prefix given twice" 0 "true" "--build @B@ @S@ @S@/." \
  "install check: 53 deliverables and $platform_count platform files in @S@, every library found"

# Every fault at once, in one copy (each run of the check costs a loader call per file):
# - a deliverable left out, and a test probe shipped in its place;
# - a stand-in missing (libzlog);
# - a deliverable among the stand-ins, which the loader's path then prefers;
# - a program outside bin/, where its run path ($ORIGIN/../lib, $ORIGIN) reaches nothing;
# - a script among the programs.
run_case "planted faults, two prefixes" 1 '
  rm "$D/lib/libnetcfg.so"
  cp "$D/lib/libdevtables.so" "$D/lib/libdatafacade_probe.so"
  rm "$P/lib/libzlog.so"
  cp "$D/lib/libwatchdog.so" "$P/lib/"
  cp "$D/bin/kvstore_put" "$D/"
  printf "#!/bin/sh\n" >"$D/bin/helper.sh"' "@D@ @P@" \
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

# The same kinds of fault in the single prefix, where nothing is in the loader's path:
# - a deliverable left out, and a test probe shipped beside the others;
# - a stand-in missing (libzlog), which deliverables and stand-ins alike then lack;
# - a program outside bin/, whose run path reaches nothing;
# - a script among the programs.
run_case "planted faults, one prefix" 1 '
  rm "$S/lib/libnetcfg.so"
  cp "$S/lib/libdevtables.so" "$S/lib/libdatafacade_probe.so"
  rm "$S/lib/libzlog.so"
  cp "$S/bin/kvstore_put" "$S/"
  printf "#!/bin/sh\n" >"$S/bin/helper.sh"' "--build @B@ @S@" \
  "install check: deliverable missing from the install: lib/libnetcfg.so" \
  "install check: platform file missing from the install: lib/libzlog.so" \
  "install check: neither a deliverable nor a platform file: lib/libdatafacade_probe.so" \
  "install check: neither a deliverable nor a platform file: kvstore_put" \
  "install check: neither a deliverable nor a platform file: bin/helper.sh" \
  "install check: @S@/bin/uart: needs libnetcfg.so, found neither in the install nor in the system" \
  "install check: @S@/bin/uart: needs libzlog.so, found neither in the install nor in the system" \
  "install check: @S@/bin/msgbroker: needs libzlog.so, found neither in the install nor in the system" \
  "install check: @S@/lib/libsqlback.so: needs libzlog.so, found neither in the install nor in the system" \
  "install check: @S@/kvstore_put: needs liblogsetup.so, found neither in the install nor in the system" \
  "install check: @S@/bin/helper.sh: not an ELF program or library"

# Where the platform's files cannot be learnt, the check says so and checks nothing.
run_case "one prefix, no build" 2 "true" "--build @S@/bin @S@" \
  "install check: @S@/bin is not a configured build (give it with --build)"

# A build not made whole (only what the system runs, say) cannot install the platform
# component; the check stops there instead of judging the prefix against a part of it.
run_case "one prefix, build not whole" 2 '
  mkdir "$C/half-build"
  printf "%s\n" "file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib\" TYPE SHARED_LIBRARY FILES \"$C/half-build/libzlog.so\")" \
    >"$C/half-build/cmake_install.cmake"' "--build @C@/half-build @S@" \
  "install check: the platform component of @C@/half-build does not install (is the whole tree built?)"

# The check's own install of the platform component leaves the build's record of the
# last real install as it was.
[ "$(cat "$manifest")" = "$manifest_before" ] \
  || fail "build untouched" "the check changed $manifest"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
