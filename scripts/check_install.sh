#!/usr/bin/env bash
# Checks an installed tree, in either of two layouts:
#   scripts/check_install.sh <deliverables-prefix> <platform-prefix>
#     The deliverables component holds exactly the files named in scripts/deliverables.list,
#     the platform component (installed in a prefix of its own) holds none of them, and
#     every program and library of both finds each library it needs in its own install or
#     in the system, where the platform prefix counts as the system.
#   scripts/check_install.sh [--build <build-dir>] <prefix>
#     Both components in one prefix (the same prefix given twice is this form as well):
#     the deliverables are exactly the files of scripts/deliverables.list, the rest exactly
#     the files the build's platform component installs (learnt by installing it into a
#     scratch prefix; the build defaults to build/normal of this tree, $CMAKE names the
#     cmake to use), and every program and library finds each library it needs within
#     the prefix or in the system, with nothing in the loader's path.
# Prints one line per fault, naming the file, and exits 1 when there is any; 2 when it
# cannot check.
set -euo pipefail

usage() {
  echo "usage: $0 <deliverables-prefix> <platform-prefix>" >&2
  echo "       $0 [--build <build-dir>] <prefix>    (both components in one prefix)" >&2
  exit 2
}
cannot() { echo "install check: $*" >&2; exit 2; }

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LIST="$TOP/scripts/deliverables.list"
BUILD=""
if [ "${1:-}" = "--build" ]; then
  [ $# -ge 2 ] || usage
  BUILD="$2"
  shift 2
fi
[ $# -eq 1 ] || [ $# -eq 2 ] || usage
for d in "$@"; do
  [ -d "$d" ] || cannot "$d is not a directory"
done
DELIV="$(cd "$1" && pwd)"
PLAT="$(cd "${2:-$1}" && pwd)"
if [ "$DELIV" -ef "$PLAT" ]; then
  SINGLE=1
  PLAT="$DELIV"
else
  SINGLE=0
  [ -z "$BUILD" ] || usage
fi
# The loader's path is set per check below and nothing else is forced into a program.
unset LD_PRELOAD LD_LIBRARY_PATH

faults=0
fault() { echo "install check: $*" >&2; faults=$((faults + 1)); }

# Every file and link under a prefix, relative to it, sorted.
installed_files() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }
# Lines of the first list that are not in the second, and lines of both (sorted lists).
only_in() { LC_ALL=C comm -23 <(printf '%s\n' "$1") <(printf '%s\n' "$2") | sed '/^$/d'; }
in_both() { LC_ALL=C comm -12 <(printf '%s\n' "$1") <(printf '%s\n' "$2") | sed '/^$/d'; }

expected="$(grep -Ev '^[[:space:]]*(#|$)' "$LIST" | LC_ALL=C sort)"
twice="$(uniq -d <<<"$expected")"
[ -z "$twice" ] || fault "deliverables.list names a file twice: $twice"

if [ "$SINGLE" -eq 1 ]; then
  # The platform's files are what the build installs for it. Installing it afresh costs
  # little and holds for any prefix, however it was filled; the build's record of its
  # last real install is kept as it was.
  BUILD="${BUILD:-$TOP/build/normal}"
  [ -f "$BUILD/cmake_install.cmake" ] || cannot "$BUILD is not a configured build (give it with --build)"
  BUILD="$(cd "$BUILD" && pwd)"
  SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/qx-install-check.XXXXXX")"
  trap 'rm -rf "$SCRATCH"' EXIT
  manifest="$BUILD/install_manifest_platform.txt"
  [ ! -e "$manifest" ] || cp -p "$manifest" "$SCRATCH/manifest"
  status=0
  out="$(env -u DESTDIR "${CMAKE:-cmake}" --install "$BUILD" --prefix "$SCRATCH/platform" --component platform 2>&1)" || status=$?
  if [ -e "$SCRATCH/manifest" ]; then mv -f "$SCRATCH/manifest" "$manifest"; else rm -f "$manifest"; fi
  if [ "$status" -ne 0 ]; then
    echo "install check: the platform component of $BUILD does not install (is the whole tree built?)" >&2
    grep -v '^-- ' <<<"$out" >&2 || true
    exit 2
  fi
  all_files="$(installed_files "$DELIV")"
  plat_files="$(installed_files "$SCRATCH/platform")"
  deliv_files="$(in_both "$all_files" "$expected")"
  no_platform="the platform component of $BUILD installs nothing"

  while IFS= read -r f; do fault "platform file missing from the install: $f"; done \
    < <(only_in "$plat_files" "$all_files")
  while IFS= read -r f; do fault "neither a deliverable nor a platform file: $f"; done \
    < <(only_in "$(only_in "$all_files" "$expected")" "$plat_files")
  # Everything in the one prefix reaches the rest through its run path alone, so the
  # loader is given no path at all.
  rest_files="$(only_in "$all_files" "$expected")"
  deliv_path="" rest_path="" excuse_deliv_libs=0
  checked="$DELIV" found_in=" in $DELIV"
else
  deliv_files="$(installed_files "$DELIV")"
  all_files="$deliv_files"
  plat_files="$(installed_files "$PLAT")"
  no_platform="the platform component installed nothing in $PLAT"

  while IFS= read -r f; do fault "installed with the deliverables but not one of them: $f"; done \
    < <(only_in "$deliv_files" "$expected")
  # A deliverable finds its own libraries through its run path and the platform's in the
  # loader's path. The stand-ins themselves log and reach SQL through the deliverables'
  # support libraries, which on the unit lie in the loader's path beside them: a platform
  # library's need of one is checked with the platform's own files, not held against a
  # deliverable that does not name it.
  rest_files="$plat_files"
  deliv_path="$PLAT/lib" rest_path="$PLAT/lib:$DELIV/lib" excuse_deliv_libs=1
  checked="$DELIV and $PLAT" found_in=""
fi

# Both layouts: every deliverable where the deliverables go, none among the platform's.
while IFS= read -r f; do fault "deliverable missing from the install: $f"; done \
  < <(only_in "$expected" "$all_files")
while IFS= read -r f; do fault "deliverable installed with the platform stand-ins: $f"; done \
  < <(in_both "$expected" "$plat_files")
[ -n "$plat_files" ] || fault "$no_platform"

# The installed copy of each library name (the deliverables' first), so that a library
# resolved from anywhere else (a build tree left in a run path, a stray copy among the
# stand-ins) is caught as well.
declare -A own_copy=()
deliv_libs=" "
while IFS= read -r f; do
  [[ "$f" == lib/* ]] || continue
  own_copy["${f##*/}"]="$DELIV/$f"
  deliv_libs+="${f##*/} "
done <<<"$deliv_files"
while IFS= read -r f; do
  [[ "$f" == lib/* && -z "${own_copy[${f##*/}]:-}" ]] && own_copy["${f##*/}"]="$PLAT/$f"
done <<<"$rest_files"

# The dynamic loader the installed programs name, asked directly what ldd would ask it
# (ldd costs several processes per file). A cross build's loader runs under the emulator
# given in QX_EMULATOR (qemu-user, e.g. qemu-arm).
interpreter_of() { readelf -l "$1" 2>/dev/null | sed -n 's/.*program interpreter: \(.*\)\]$/\1/p'; }
RTLD=""
for f in "$DELIV"/bin/*; do
  RTLD="$(interpreter_of "$f")"
  [ -n "$RTLD" ] && break
done
[ -n "$RTLD" ] || RTLD="$(interpreter_of /bin/sh)"
read -r -a EMULATOR <<<"${QX_EMULATOR:-}"
[ -x "$RTLD" ] || { echo "install check: no dynamic loader $RTLD on this host" >&2; exit 2; }

is_elf() {
  local magic=""
  LC_ALL=C read -r -n 4 magic <"$1" || true
  [ "$magic" = $'\x7fELF' ]
}
direct_needs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' '; }

# trace_loader <file> <loader path>: the libraries the loader resolves for the file. Under
# an emulator (qemu-user) the variables go to the emulated loader, not the emulator's own.
# Called only in a command substitution, whose process it becomes: a new process is what
# costs most in this check, one per file and per run.
trace_loader() {
  if [ ${#EMULATOR[@]} -eq 0 ]; then
    LD_TRACE_LOADED_OBJECTS=1 LD_LIBRARY_PATH="$2" exec "$RTLD" "$1" 2>&1
  else
    exec "${EMULATOR[@]}" -E LD_TRACE_LOADED_OBJECTS=1 -E LD_LIBRARY_PATH="$2" "$RTLD" "$1" 2>&1
  fi
}

# The loader's lines "<name> => <path> (0x<address>)" and "<name> => not found"; a path
# may hold spaces, a library name does not.
RESOLVED_RE='^[[:space:]]*([^[:space:]]+) => (.*) \(0x[[:xdigit:]]+\)$'
MISSING_RE='^[[:space:]]*([^[:space:]]+) => not found$'

# check_links <file> <loader path> <names excused when not needed by the file itself>
# What the loader resolves for the file with exactly the given directories as its path.
check_links() {
  local file="$1" libpath="$2" excused="$3" out needs="" line name path missing
  if ! is_elf "$file"; then
    fault "$file: not an ELF program or library"
    return
  fi
  if ! out="$(trace_loader "$file" "$libpath")"; then
    fault "$file: the dynamic loader refused it: $out"
    return
  fi
  declare -A seen=()
  # Split in memory: a here-string is a pipe, which the shell reads a byte per call, and
  # this loop sees every line the loader prints for every file.
  local -a lines=()
  local IFS=$'\n'
  set -f
  lines=($out)
  set +f
  IFS=$' \t\n'
  for line in "${lines[@]}"; do
    if [[ "$line" =~ $MISSING_RE ]]; then
      name="${BASH_REMATCH[1]}" path="" missing=1
    elif [[ "$line" =~ $RESOLVED_RE ]]; then
      name="${BASH_REMATCH[1]}" path="${BASH_REMATCH[2]}" missing=0
    else
      continue
    fi
    [ -z "${seen[$name]:-}" ] || continue
    seen[$name]=1
    if [ "$missing" -eq 1 ]; then
      [ -n "$needs" ] || needs=" $(direct_needs "$file")"
      [[ "$needs" != *" $name "* && "$excused" == *" $name "* ]] && continue
      fault "$file: needs $name, found neither in the install nor in the system"
    elif [ -n "${own_copy[$name]:-}" ] && ! [ "$path" -ef "${own_copy[$name]}" ]; then
      fault "$file: needs $name, resolved to $path instead of the installed ${own_copy[$name]}"
    fi
  done
}

excused=""
[ "$excuse_deliv_libs" -eq 0 ] || excused="$deliv_libs"
while IFS= read -r f; do
  [ -n "$f" ] && check_links "$DELIV/$f" "$deliv_path" "$excused"
done <<<"$deliv_files"
while IFS= read -r f; do
  [ -n "$f" ] && check_links "$PLAT/$f" "$rest_path" ""
done <<<"$rest_files"

if [ "$faults" -ne 0 ]; then
  echo "install check: $faults fault(s) in $checked" >&2
  exit 1
fi
echo "install check: $(wc -l <<<"$deliv_files") deliverables and $(wc -l <<<"$rest_files") platform files$found_in, every library found"
