#!/bin/sh
# expect_exit.sh STATUS PATTERN -- COMMAND [ARGS]: passes when COMMAND ends
# with exactly STATUS and its output has a line matching PATTERN (an
# extended regular expression; empty to skip).
set -u
want=$1; pattern=$2; shift 3
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$want" ]; then
  echo "expected exit status $want, got $status" >&2
  exit 1
fi
if [ -n "$pattern" ] && ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
  echo "no line matches: $pattern" >&2
  exit 1
fi
