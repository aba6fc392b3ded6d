#!/bin/sh
# Runs every benchmark against the build folder given as $1.
set -eu
echo "no benchmarks yet"
