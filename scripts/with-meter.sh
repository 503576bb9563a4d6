#!/bin/sh
# with-meter.sh [SIMULATOR OPTIONS] -- COMMAND [ARGS]
#
# The simulated meter's door under its older name: vantrel simulate, which
# starts vantrel-meter-sim with the options given and runs COMMAND in a
# private mount namespace with the meter's pseudo-terminal over /dev/ttyS0
# (checked by device number first), COMMAND seeing VANTREL_PTY. The exit
# status is COMMAND's, or vantrel's own codes (vantrel(1)).
# BUILD_DIR selects the build directory (default build/ in the source tree).
# Installed as vantrel-with-meter, it runs the vantrel beside it.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -z "${BUILD_DIR:-}" ] && [ -x "$HERE/vantrel" ]; then
  VANTREL="$HERE/vantrel"
else
  VANTREL="${BUILD_DIR:-$HERE/../build}/bin/vantrel"
fi
exec "$VANTREL" simulate "$@"
