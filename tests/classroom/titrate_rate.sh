#!/bin/sh
# titrate_rate.sh HOST WORK CHECK: inside with-meter, a titration at a rate
# of the simulated weak acid (3 mL of 0.1 M acid, pKa 4.76, 0.1 M base at
# 24 mL/min: equivalence after 3 mL), then analyze on its CSV, with its Gran
# plots. The readings come 0.36 mL apart, a coarse curve: the accuracy at
# fine steps is the unit tests' affair.
set -eu
host=$1; work=$2; check=$3
rm -rf "$work"; mkdir -p "$work"
"$host" titrate --rate 24 --max-ml 5 --sample-ml 3 --titrant-molar 0.1 --json \
  -o "$work/titration.csv" --plot "$work/titration.png" > "$work/titrate.json"
"$host" analyze "$work/titration.csv" --sample-ml 3 --titrant-molar 0.1 --json --gran-plot "$work/gran.png" \
  > "$work/analyze.json"
# The Gran plots drawn: a PNG.
test "$(head -c 4 "$work/gran.png" | od -An -c | tr -d ' ')" = "211PNG"
python3 "$check" summary "$work/titrate.json" "$work/titration.csv" "$work/titration.png" "$work/analyze.json" \
  3.0 1.5 4.76 0.05 0.1
