#!/bin/sh
# Runs every benchmark against the build folder given as $1.
set -eu
build="${1:-build}"
here="$(dirname "$0")"
python3 "$here/zip/bench_zip.py" "$build"
"$here/../scripts/netns-run.sh" python3 "$here/upload/bench_upload.py" "$build"
