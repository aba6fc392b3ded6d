#!/bin/sh
# Runs every benchmark against the build folder given as $1.
set -eu
build="${1:-build}"
here="$(dirname "$0")"
python3 "$here/zip/bench_zip.py" "$build"
"$here/../scripts/netns-run.sh" python3 "$here/upload/bench_upload.py" "$build"
"$here/../scripts/netns-run.sh" python3 "$here/upload/bench_stalls.py" "$build"
"$here/../scripts/netns-run.sh" python3 "$here/upload/bench_stop.py" "$build"
"$here/../scripts/netns-run.sh" python3 "$here/link/bench_link.py" "$build" --size-mib 1024 --runs 3
"$here/../scripts/netns-run.sh" python3 "$here/flood/bench_flood.py" "$build"
# One long stream for the peak-memory figure.
"$here/../scripts/netns-run.sh" python3 "$here/link/bench_link.py" "$build" --size-mib 4096 --runs 1 --no-latency
