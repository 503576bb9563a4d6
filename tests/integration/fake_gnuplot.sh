#!/bin/sh
# Stands in for gnuplot (called as gnuplot -c /dev/stdin PNG TITLE) in the
# tests of a plot that fails: it reads the script and then, as FAKE_GNUPLOT
# says, complains and fails (fail), or ends well leaving an empty PNG
# (empty).
cat > /dev/null
if [ "${FAKE_GNUPLOT:-}" = fail ]; then
  echo '"/dev/stdin" line 12: the fake gnuplot refuses' >&2
  exit 1
fi
: > "$3"
exit 0
