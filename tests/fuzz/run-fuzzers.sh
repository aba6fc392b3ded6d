#!/bin/sh
# Runs each libFuzzer target for FUZZ_SECONDS (default 60) from a copy of its
# committed corpus, then replays the kept crash inputs in regressions/<target>/.
# Runs every target even after a failure; exits non-zero if any failed.
#   tests/fuzz/run-fuzzers.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
bin=$(cd "$1" && pwd)/bin
seconds=${FUZZ_SECONDS:-60}
# Crash inputs stay in the build folder, outside git, after this script ends.
artifacts=$(cd "$1" && pwd)/fuzz-artifacts
work=$(mktemp -d "${TMPDIR:-/tmp}/zt-fuzz-XXXXXX")
# The archive fuzzer unpacks every input for real: a memory file system makes
# that several times faster than a disk.
scratch=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/zt-fuzz-XXXXXX)
fi
trap 'rm -rf "$work" "$scratch"' EXIT
trap 'exit 130' INT TERM
failed=""

# Largest input per target: a few sealed frames, six handshake messages, one
# datagram past the size limit, a small archive with a long comment.
max_len() {
    case "$1" in
        fuzz_frame_decoder) echo 65536 ;;
        fuzz_handshake) echo 2048 ;;
        fuzz_discovery) echo 8200 ;;
        fuzz_archive_install) echo 32768 ;;
    esac
}

# Points at what a failed run left behind and how to replay it.
report_failure() {
    target=$1 log=$2
    tail -n 40 "$log"
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "!! $target FAILED; reproducer: ${reproducer:-none written (see the log above)}"
    [ -n "$reproducer" ] && echo "   replay: $bin/$target $reproducer"
    failed="$failed $target"
}

for target in fuzz_frame_decoder fuzz_handshake fuzz_discovery fuzz_archive_install; do
    exe=$bin/$target
    if [ ! -x "$exe" ]; then
        echo "!! $exe is missing"
        failed="$failed $target"
        continue
    fi
    corpus=$work/$target/corpus
    mkdir -p "$corpus" "$scratch/$target" "$artifacts/$target"
    cp "$here/corpus/$target/"* "$corpus/"
    log=$work/$target.log
    echo "== $target: ${seconds}s from $(find "$corpus" -type f | wc -l) seeds"
    if TMPDIR=$scratch/$target "$exe" "$corpus" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$target/" -print_final_stats=1 \
        >"$log" 2>&1; then
        sed -n 's/^#\([0-9]*\)[[:space:]]*DONE[[:space:]]*\(.*\)/   \1 runs, \2/p' "$log"
    else
        report_failure "$target" "$log"
    fi
done

for folder in "$here"/regressions/*/; do
    target=$(basename "$folder")
    inputs=$(find "$folder" -type f ! -name .gitkeep | sort)
    [ -n "$inputs" ] || continue
    log=$work/$target.regressions.log
    mkdir -p "$scratch/$target"
    echo "== $target: replaying $(echo "$inputs" | wc -l) regression inputs"
    # shellcheck disable=SC2086  # our own file names, without blanks
    if ! TMPDIR=$scratch/$target "$bin/$target" -timeout=10 -rss_limit_mb=2048 $inputs >"$log" 2>&1; then
        report_failure "$target" "$log"
    fi
done

if [ -n "$failed" ]; then
    echo "fuzzing failed:$failed"
    exit 1
fi
echo "fuzzing passed"
