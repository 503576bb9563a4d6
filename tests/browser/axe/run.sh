#!/bin/sh
# run.sh PYTHON FOLDER PYTEST-ARGUMENTS...: installs the accessibility
# checker (axe-core, from the npm registry, exactly as package-lock.json
# pins it) into FOLDER, then runs the accessibility check with it. The
# checker is for the tests alone: the page never loads it. Without the
# registry the check is skipped (77).
set -eu
python=$1 folder=$2
shift 2
here=$(dirname "$0")
mkdir -p "$folder"
cp "$here/package.json" "$here/package-lock.json" "$folder/"
if ! (cd "$folder" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >npm.log 2>&1); then
  echo "skipped: npm could not install axe-core (is the registry reachable?); see $folder/npm.log" >&2
  exit 77
fi
exec "$python" -m pytest -q -p no:cacheprovider "$here/../axe_check.py" \
  --axe "$folder/node_modules/axe-core/axe.min.js" "$@"
