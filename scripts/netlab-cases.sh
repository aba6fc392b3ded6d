# What the window's lab tests share (sourced, bash): commands on a lab host,
# waiting for a line, set-up steps that end a case when they fail, checks
# that report "ok" or "FAIL", and the cases run
# one after the other, each with its time, then the verdict. A test sets
# WORK, NETLAB and TEST (its name for the verdict), defines reset_lab, and
# adds the pids of what it starts in the background to PIDS.

on() { "$NETLAB" exec "$@"; }

# zorvinka-peer listening on HOST in the background; waits until it listens.
# A test sets BIN.
peer() { # HOST NAME ARG...
    local host=$1 name=$2
    shift 2
    mkdir -p "$WORK/$name.inbox"
    # Not through on(): $! must be the peer itself, not a subshell.
    "$NETLAB" exec "$host" "$BIN/zorvinka-peer" listen --pin 123 --lan --timeout 120 --inbox "$WORK/$name.inbox" "$@" \
        >"$WORK/$name.peer" 2>&1 &
    PIDS+=($!)
    wait_for "$WORK/$name.peer" '"event":"ready"' 10 || { fail "the peer on $host did not start"; return 1; }
}

# A small project with Czech names and a subfolder.
small_project() { # DIR
    mkdir -p "$1/data" "$1/obrázky"
    printf '<projekt jmeno="demo"/>\n' >"$1/demo.opx"
    printf 'a;b\n1;2\n' >"$1/data/tabulka.csv"
    head -c 65536 /dev/urandom >"$1/obrázky/logo.bin"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds() { # MS -> "S.s"
    printf '%d.%d' $(($1 / 1000)) $((($1 % 1000) / 100))
}

wait_for() { # FILE PATTERN SECONDS (grep -E)
    local i=0
    until grep -qE -- "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -le $(($3 * 20)) ] || return 1
        sleep 0.05
    done
}

BAD=0
fail() {
    echo "  FAIL: $*"
    BAD=1
}
# A case runs with errexit off: a set-up step that fails must end it, or
# the case would pass without the condition it is about.
must() { # WHAT CMD...  (use as: must ... || return)
    local what=$1
    shift
    "$@" && return 0
    fail "set-up: $what"
    return 1
}
check() { # WHAT CMD...
    local what=$1
    shift
    if "$@"; then echo "  ok: $what"; else fail "$what"; fi
}

PIDS=()
stop_all() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    PIDS=()
}

# Each case in a subshell of its own; the window's and the peer's output
# shows for a failed case, and for all with NETLAB_SHOW=1.
PASSED=()
FAILED=()
ALL_START=$(now_ms)
run_case() { # NAME FUNCTION
    local name=$1 start rc took
    echo "=== $name"
    start=$(now_ms)
    set +e
    (
        BAD=0
        trap stop_all EXIT
        "$2"
        if [ $BAD -ne 0 ] || [ -n "${NETLAB_SHOW:-}" ]; then
            for f in "$WORK"/*.window "$WORK"/*.peer; do [ -e "$f" ] && sed "s|^|  ${f##*/}: |" "$f"; done
        fi
        exit $BAD
    )
    rc=$?
    set -e
    rm -f "$WORK"/*.window "$WORK"/*.peer
    reset_lab
    took=$(seconds $(($(now_ms) - start)))
    if [ $rc -eq 0 ]; then
        PASSED+=("$name")
        echo "--- PASS $name (${took} s)"
    else
        FAILED+=("$name")
        echo "--- FAIL $name (${took} s)"
    fi
}

verdict() {
    echo "passed: ${#PASSED[@]}, failed: ${#FAILED[@]} ($(seconds $(($(now_ms) - ALL_START))) s)"
    local name
    for name in "${FAILED[@]}"; do echo "  failed: $name"; done
    if [ ${#FAILED[@]} -eq 0 ]; then
        echo "$TEST: PASSED"
    else
        echo "$TEST: FAILED"
        exit 1
    fi
}
