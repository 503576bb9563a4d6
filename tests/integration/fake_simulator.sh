#!/bin/sh
# Stands in for vantrel-meter-sim in the refusal tests of with-meter.sh: it
# publishes FAKE_SLAVE as its pty, whatever that is, and waits to be
# stopped. It opens nothing.
while [ $# -gt 0 ]; do
  [ "$1" = --pty-path ] && printf '%s\n' "$FAKE_SLAVE" > "$2"
  shift
done
trap 'exit 0' TERM INT
while :; do sleep 0.1; done
