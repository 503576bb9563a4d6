#!/bin/sh
# Stands in for gnuplot (called as gnuplot -c /dev/stdin [TITLE], the PNG
# expected on its standard output) in the tests of a plot that fails: it
# reads the script and then, as FAKE_GNUPLOT says, complains and fails
# (fail), or ends well without a byte of PNG (empty).
cat > /dev/null
if [ "${FAKE_GNUPLOT:-}" = fail ]; then
  echo '"/dev/stdin" line 12: the fake gnuplot refuses' >&2
  exit 1
fi
exit 0
