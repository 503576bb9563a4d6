#!/bin/sh
# check_packages.sh WORK: lintian on every package check_install.sh made in
# WORK/debs, failing on any error or warning that the packages do not
# override with a reason.
set -eu
work=$1
ls "$work"/debs/*.deb
lintian --fail-on error,warning --tag-display-limit 0 "$work"/debs/*.deb
echo "lintian: no error, no warning"
