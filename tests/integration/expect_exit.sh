#!/bin/sh
# expect_exit.sh STATUS PATTERN -- COMMAND [ARGS]: passes when COMMAND ends
# with exactly STATUS and its output (stdout and stderr together) matches
# PATTERN, empty to check the status alone. The tests check both here, as
# ctest's PASS_REGULAR_EXPRESSION alone would pass a command that prints
# the right line and then fails.
# PATTERN is a Python regular expression searched in the whole output: ^ and
# $ match at each line's start and end, "\n" (a newline) is a line's end,
# "." any character, a newline too ("[^\n]" stays within a line).
# A COMMAND that ends with 77 could not run here: so does this, for tests
# whose SKIP_RETURN_CODE is 77 (any other test fails on it).
set -u
want=$1; pattern=$2; shift 3
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 77 ] && [ "$want" -ne 77 ]; then
  echo "the command could not run here (exit 77)" >&2
  exit 77
fi
if [ "$status" -ne "$want" ]; then
  echo "expected exit status $want, got $status" >&2
  exit 1
fi
if [ -n "$pattern" ] && ! printf '%s\n' "$output" | python3 -c '
import os, re, sys
found = re.search(os.fsencode(sys.argv[1]), sys.stdin.buffer.read(), re.MULTILINE | re.DOTALL)
sys.exit(0 if found else 1)' "$pattern"; then
  echo "the output does not match: $pattern" >&2
  exit 1
fi
