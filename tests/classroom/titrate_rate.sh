#!/bin/sh
# titrate_rate.sh HOST WORK CHECK: a titration at a rate of the simulated
# weak acid (3 mL of 0.1 M acid, pKa 4.76, 0.1 M base at 24 mL/min:
# equivalence after 3 mL), then analyze on its CSV, with its Gran plots.
# The readings come 0.36 mL apart, a coarse curve: the accuracy at fine
# steps is the unit tests' affair. The meter's log says when it took each
# reading: the sample is checked on the meter's volumes, which the
# machine's load moves against titrate's (check_titration.py).
set -eu
host=$1; work=$2; check=$3
rm -rf "$work"; mkdir -p "$work"
"$host" simulate --delay-ms 0 --pka 4.76 --acid-ml 3 --rate 24 --log "$work/meter.log" -- \
  "$host" titrate --rate 24 --max-ml 5 --sample-ml 3 --titrant-molar 0.1 --json \
  -o "$work/titration.csv" --plot "$work/titration.png" > "$work/titrate.json"
"$host" analyze "$work/titration.csv" --sample-ml 3 --titrant-molar 0.1 --json --gran-plot "$work/gran.png" \
  > "$work/analyze.json"
# The Gran plots drawn: a PNG.
test "$(head -c 4 "$work/gran.png" | od -An -c | tr -d ' ')" = "211PNG"
python3 "$check" meter-volumes "$work/titration.csv" "$work/meter.log" 24 > "$work/at-meter.csv"
"$host" analyze "$work/at-meter.csv" --sample-ml 3 --titrant-molar 0.1 --json > "$work/at-meter.json"
python3 "$check" summary "$work/titrate.json" "$work/titration.csv" "$work/titration.png" "$work/analyze.json" \
  "$work/meter.log" "$work/at-meter.json" 24 3.0 1.5 4.76 0.05 0.1
