#!/bin/sh
# check_packages.sh WORK VANTREL: lintian on every package check_install.sh
# made in WORK/debs, failing on any error or warning that the packages do not
# override with a reason; and the tools package's description names every
# command that VANTREL --help lists.
set -eu
work=$1 vantrel=$2
ls "$work"/debs/*.deb
lintian --fail-on error,warning --tag-display-limit 0 "$work"/debs/*.deb
echo "lintian: no error, no warning"
description=$(dpkg-deb -f "$work"/debs/vantrel_*.deb Description)
commands=$("$vantrel" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || { echo "FAIL: no commands under $vantrel --help"; exit 1; }
for command in $commands; do
  printf '%s\n' "$description" | grep -qw -- "$command" ||
    { echo "FAIL: the vantrel package's description does not name the command $command"; exit 1; }
done
echo "the vantrel package's description names every command:" $commands
