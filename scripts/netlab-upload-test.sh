#!/usr/bin/env bash
# The window (lab_window on h1) uploads a project to zorvinka-peer on h2
# across the three-host namespace lab, and h2's cable is pulled while the
# archive is on its way: h2's port of the lab's switch goes down. The link to
# h2 is slowed (tbf on that port) so that the archive is still in flight when
# the cut comes; each case checks that it was. Each case reports its name and
# PASS or FAIL, and how long it took. Nothing leaves the lab's namespaces.
#   scripts/netlab-upload-test.sh [BIN_DIR]  (BIN_DIR holds lab_window and zorvinka-peer)
# The output of the window and the peer shows for failed cases, and for all
# with NETLAB_SHOW=1.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
NETLAB=${NETLAB:-$HERE/../../shared/tools/netlab.sh}
for b in lab_window zorvinka-peer; do
    [ -x "$BIN/$b" ] || { echo "netlab-upload-test: $BIN/$b missing" >&2; exit 2; }
done
# 77: ctest reports the test as skipped, not passed, where there is no lab.
[ -x "$NETLAB" ] || { echo "netlab-upload-test: skipped, $NETLAB missing" >&2; exit 77; }
command -v tc >/dev/null || {
    echo "netlab-upload-test: tc missing (Debian package iproute2, scripts/install-deps.sh)" >&2
    exit 2
}

if [ -z "${NETLAB_UPLOAD_INNER:-}" ]; then
    export NETLAB_UPLOAD_INNER=1 BIN NETLAB
    exec "$NETLAB" run "$0" "$BIN"
fi

# The window's dead-partner limit (the product's is 30 s). A link that comes
# back after a cut of C seconds may stay silent up to about 2C longer (TCP's
# retransmissions back off), so the short cut must stay well below half of it.
DEAD=12
SHORT_CUT=3
# The way to h2 and the archive: 16 MB at 4 MB/s take 4 s, and far more than
# the sender's socket buffer (4 MB) and the switch's queue hold, so most of
# the archive is still with the window when the cut comes.
RATE=32mbit
BIG_FILES=8 # of 2 MiB each, random: they do not shrink
FAILED_LINE=' - Přenos se nezdařil: spojení se Zorvinkou se přerušilo'
SENDING_LINE=' - posíláme projekt do Zorvinky'
DONE_LINE=' - OK, počkejte na konec instalace v Zorvince'

TEST=netlab-upload-test
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=scripts/netlab-cases.sh
. "$HERE/netlab-cases.sh"

has_line() { grep -qxF -- "$2" "$1"; }  # FILE LINE
lacks_line() { ! grep -qxF -- "$2" "$1"; }
not_grep() { ! grep -qF -- "$1" "$2"; }  # TEXT FILE

# lab_window on h1, in the background (WINDOW: its pid). The status comes
# back as text: "ip netns exec" in a user namespace does not always pass it
# on. The shell around it passes a TERM on, so that a case that ends early
# leaves no window behind.
window() { # NAME ARG...
    local name=$1
    shift
    local home=$WORK/$name.home
    mkdir -p "$home/tmp" "$home/Downloads" "$home/run"
    chmod 700 "$home/run"
    "$NETLAB" exec h1 env HOME="$home" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/run" \
        QT_LOGGING_RULES=zorvinka.link.debug=true \
        sh -c '"$0" "$@" & w=$!; trap "kill \$w" TERM; wait $w; echo "lab-window-exit=$?"' \
        "$BIN/lab_window" --project "$PROJECT/demo.opx" --dead-after $DEAD --timeout 60 "$@" \
        >"$WORK/$name.window" 2>&1 &
    WINDOW=$!
    PIDS+=("$WINDOW")
}
window_ended() { # NAME; true when its expectation was met
    wait "$WINDOW" || true
    grep -E '^(result|state|window): ' "$WORK/$1.window" | sed 's/^/  /'
    grep -q '^lab-window-exit=0$' "$WORK/$1.window"
}
last_log_line() { sed -n 's/^log: //p' "$1" | tail -n 1; }

# h2's port of the switch: the way to h2, slowed, cut and back.
slow_link() { on sw tc qdisc replace dev p2 root tbf rate $RATE burst 64kb latency 100ms; }
to_h2_bytes() { on sw tc -s qdisc show dev p2 | sed -n 's/^ *Sent \([0-9]*\) bytes.*/\1/p' | head -n 1; }
cut_link() {
    on sw ip link set p2 down
    CUT_AT=$(now_ms)
}
restore_link() {
    on sw ip link set p2 up
    UP_AT=$(now_ms)
}

# The archive had not passed to h2 when the cut came: fewer bytes went
# through h2's port than the archive holds, the peer has no stream, and the
# window has not written its last line.
check_in_flight() { # NAME
    local archive through
    archive=$(echo "$WORK/$1.home"/tmp/zorvinka-*/_LED/zorvinkaproject.zip)
    ARCHIVE_SIZE=$(stat -c %s "$archive" 2>/dev/null || echo 0)
    through=$(to_h2_bytes)
    echo "  archive $ARCHIVE_SIZE bytes; ${through:-?} bytes had gone to h2 in all"
    check "the cut came before the archive's last byte" test "${through:-0}" -lt "$ARCHIVE_SIZE"
    check "the peer has no stream yet" not_grep '"kind":"stream"' "$WORK/$1.peer"
    check "the window has not ended its upload" lacks_line "$WORK/$1.window" "log: $DONE_LINE"
}

# The upload under way: the window connected and writes the line before the
# archive goes out; the cut follows at once.
upload_until_cut() { # NAME ARG...
    local name=$1
    shift
    slow_link
    peer h2 "$name" || return 1
    window "$name" "$@"
    if ! wait_for "$WORK/$name.window" "^log: $SENDING_LINE\$|^lab-window-exit=" 30; then
        fail "no \"$SENDING_LINE\""
        return 1
    fi
    grep -q "^log: $SENDING_LINE\$" "$WORK/$name.window" || { fail "the window ended before sending"; return 1; }
    cut_link
    echo "  h2's port down"
    check_in_flight "$name"
}

# The upload's end after the cut: its failure line (or the OK line).
wait_upload_end() { # NAME
    local at
    if wait_for "$WORK/$1.window" "^log: ( - Přenos se nezdařil| - OK, počkejte)|^lab-window-exit=" $((DEAD + 20)); then
        at=$(now_ms)
        echo "  the upload ended $(seconds $((at - CUT_AT))) s after the cut: $(last_log_line "$WORK/$1.window")"
    else
        fail "the upload did not end within $((DEAD + 20)) s of the cut"
    fi
}

# What the window still had in its socket when it gave up may reach h2 once
# the port is back, but never the whole archive.
nothing_installed() { # NAME
    local through
    through=$(to_h2_bytes)
    echo "  ${through:-?} bytes have gone to h2 in all"
    check "less than the archive went to h2" test "${through:-0}" -lt "$ARCHIVE_SIZE"
    check "no stream reached the peer" not_grep '"kind":"stream"' "$WORK/$1.peer"
    check "nothing installed" not_grep '"event":"installed"' "$WORK/$1.peer"
    check "the inbox is empty" test -z "$(ls -A "$WORK/$1.inbox")"
}

case_long_cut_back() {
    upload_until_cut back --expect upload-failed --settle 2 --settle-from "$WORK/back.look" || return
    wait_upload_end back
    restore_link
    echo "  h2's port up"
    check "the failure line" has_line "$WORK/back.window" "log: $FAILED_LINE"
    check "no OK line" lacks_line "$WORK/back.window" "log: $DONE_LINE"
    if grep -qxF "log: $FAILED_LINE" "$WORK/back.window"; then
        # The reconnect in the background: the failure goes to the partner.
        if wait_for "$WORK/back.peer" "\"hint\":\"@TEXT\",\"text\":\"$FAILED_LINE\"" 15; then
            echo "  the peer had the failure text $(seconds $(($(now_ms) - UP_AT))) s after the port came up"
        fi
        check "the peer received the failure as @TEXT" grep -qF "\"hint\":\"@TEXT\",\"text\":\"$FAILED_LINE\"" \
            "$WORK/back.peer"
    fi
    touch "$WORK/back.look"
    window_ended back || fail "lab_window: no failed upload"
    check "the window is still connected" grep -qx 'state: connected' "$WORK/back.window"
    check "the action panel is back" grep -q '^window: .*, actions shown,' "$WORK/back.window"
    check "the log ends with the failure line" test "$(last_log_line "$WORK/back.window")" = "$FAILED_LINE"
    nothing_installed back
}

case_long_cut_down() {
    upload_until_cut down --expect upload-failed --settle 2 --settle-from "$WORK/down.look" || return
    wait_upload_end down
    local failed_at
    failed_at=$(now_ms)
    check "the failure line" has_line "$WORK/down.window" "log: $FAILED_LINE"
    check "no OK line" lacks_line "$WORK/down.window" "log: $DONE_LINE"
    # The port stays down until the reconnect has given up.
    if grep -qxF "log: $FAILED_LINE" "$WORK/down.window"; then
        if wait_for "$WORK/down.window" '^log: \.\.\.odpojeno$' 30; then
            echo "  \"...odpojeno\" $(seconds $(($(now_ms) - failed_at))) s after the failure line"
        else
            fail "no \"...odpojeno\" within 30 s of the failure line"
        fi
    fi
    restore_link
    echo "  h2's port up"
    touch "$WORK/down.look"
    window_ended down || fail "lab_window: no failed upload"
    check "the window shows the Disconnected state" grep -qx 'state: disconnected' "$WORK/down.window"
    nothing_installed down
}

case_short_cut() {
    upload_until_cut short --expect uploaded --settle 1 || return
    sleep $SHORT_CUT
    check "still no stream at the peer after ${SHORT_CUT} s" not_grep '"kind":"stream"' "$WORK/short.peer"
    check "the upload still under way" lacks_line "$WORK/short.window" "log: $DONE_LINE"
    restore_link
    echo "  h2's port up after $(seconds $((UP_AT - CUT_AT))) s"
    if wait_for "$WORK/short.window" "^log: $DONE_LINE\$|^lab-window-exit=" $((DEAD + 20)); then
        echo "  the upload ended $(seconds $(($(now_ms) - UP_AT))) s after the port came up"
    fi
    window_ended short || fail "lab_window: no upload"
    check "the OK line" has_line "$WORK/short.window" "log: $DONE_LINE"
    check "no failure line" not_grep "log:  - Přenos se nezdařil" "$WORK/short.window"
    check "the window is still connected" grep -qx 'state: connected' "$WORK/short.window"
    wait_for "$WORK/short.peer" '"event":"installed"' 10 || true
    check "the peer installed the same tree" diff -r "$PROJECT" "$WORK/short.inbox/demo.unpacked"
}

# Czech names, a subfolder, a hidden and an empty file, and enough random
# data to keep the archive in flight.
make_project() { # DIR
    mkdir -p "$1/data" "$1/obrázky" "$1/.skryté"
    printf '<projekt jmeno="demo"/>\n' >"$1/demo.opx"
    printf 'a;b\n1;2\n' >"$1/data/tabulka.csv"
    : >"$1/.skryté/prázdný"
    local i
    for i in $(seq $BIG_FILES); do head -c 2097152 /dev/urandom >"$1/obrázky/snímek-$i.bin"; done
}
PROJECT=$WORK/project
make_project "$PROJECT"

reset_lab() {
    on sw ip link set p2 up
    on sw tc qdisc del dev p2 root 2>/dev/null || true
}

run_case "a cut longer than the dead-partner limit, the port back after the failure" case_long_cut_back
run_case "a cut longer than the dead-partner limit, the port down until the reconnect gave up" case_long_cut_down
run_case "a ${SHORT_CUT} s cut" case_short_cut

verdict
