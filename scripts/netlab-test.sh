#!/bin/sh
# Cross-host test of the tethering framework in a three-host namespace lab:
# h1 and h2 listen, h3 discovers them over the lab's LAN (10.77.0.0/24),
# pairs, connects and sends to each. Nothing leaves the lab's namespaces.
#   scripts/netlab-test.sh [BIN_DIR]     (BIN_DIR holds tether_lab_node)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
NETLAB=${NETLAB:-$HERE/../../shared/tools/netlab.sh}
[ -x "$BIN/tether_lab_node" ] || { echo "netlab-test: $BIN/tether_lab_node missing" >&2; exit 2; }
# 77: ctest reports the test as skipped, not passed, where there is no lab.
[ -x "$NETLAB" ] || { echo "netlab-test: skipped, $NETLAB missing" >&2; exit 77; }

if [ -z "${NETLAB_TEST_INNER:-}" ]; then
    export NETLAB_TEST_INNER=1 BIN NETLAB
    exec "$NETLAB" run "$0" "$BIN"
fi

LOG=$(mktemp -d)
# Every node's exit status is passed as text: "ip netns exec" inside a user
# namespace does not always hand the command's own status back.
node() { # HOST ARG...
    host=$1
    shift
    "$NETLAB" exec "$host" sh -c '"$0" "$@"; echo "lab-node-exit=$?"' "$BIN/tether_lab_node" "$@"
}
node h1 listen --profile H1 --expect 2 >"$LOG/h1" 2>&1 &
P1=$!
node h2 listen --profile H2 --expect 2 >"$LOG/h2" 2>&1 &
P2=$!
# Both listeners are up once they print "ready".
for h in h1 h2; do
    i=0
    until grep -q '^ready' "$LOG/$h" 2>/dev/null; do
        i=$((i + 1)); [ $i -le 200 ] || { echo "netlab-test: $h did not start" >&2; cat "$LOG/$h" >&2; exit 1; }
        sleep 0.05
    done
done
rc=0
node h3 discover --expect 2 | tee "$LOG/h3"
grep -q '^lab-node-exit=0$' "$LOG/h3" || { echo "netlab-test: discover failed"; rc=1; }
for p in H1 H2; do
    grep -q "^sent $p " "$LOG/h3" || { echo "netlab-test: h3 has no \"sent\" line for $p"; rc=1; }
done
wait $P1 || true
wait $P2 || true
# Each listener got the text and the stream, said "done", and ended well.
for h in h1 h2; do
    for line in 'resource @TEXT 18' 'resource lab.bin 3145728' 'done 2 resources' 'lab-node-exit=0'; do
        grep -qx "$line" "$LOG/$h" || { echo "netlab-test: $h has no line \"$line\""; rc=1; }
    done
done
for h in h1 h2; do sed "s/^/$h: /" "$LOG/$h"; done
rm -rf "$LOG"
[ $rc -eq 0 ] && echo "netlab-test: PASSED" || echo "netlab-test: FAILED"
exit $rc
