#!/bin/sh
# titrations.sh BUILD WITH_METER HOST WORK CHECK: two titrations into one
# store (records_check.py titrations), then its report.
set -eu
build=$1; with_meter=$2; host=$3; work=$4; check=$5
rm -rf "$work"; mkdir -p "$work"
meter() { BUILD_DIR="$build" sh "$with_meter" --delay-ms 0 "$@"; }
meter --pka 4.76 --acid-ml 3 --rate 24 -- python3 "$check" titrations "$host" "$work" rate
meter --mode fixed --fixed 4.5,150,21 -- python3 "$check" titrations "$host" "$work" hand
python3 "$check" report "$host" "$work" 2
