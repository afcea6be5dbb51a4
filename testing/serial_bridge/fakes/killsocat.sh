#!/bin/sh
# Test stand-in for killsocat.sh: records its arguments and ends the fake socat that
# holds the lock file given as the second argument.
line="killsocat.sh"
for a in "$@"; do line="$line [$a]"; done
printf '%s\n' "$line" >> "$QX730_ROOT/calls.log"
lock="$2"
if [ -f "$lock" ]; then
    pid=$(cat "$lock")
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    i=0
    while [ -e "$lock" ] && [ $i -lt 100 ]; do sleep 0.02; i=$((i + 1)); done
fi
exit 0
