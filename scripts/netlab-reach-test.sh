#!/usr/bin/env bash
# The window (lab_window) and zorvinka-peer across the three-host namespace
# lab where the search's broadcast never reaches the partner: a switch that
# drops broadcast frames, as a filtering Wi-Fi does (ARP still passes: such a
# Wi-Fi answers it by proxy), and the partner in another subnet behind a
# router. Each case reports its name, PASS or FAIL and its time. Nothing
# leaves the lab's namespaces.
#   scripts/netlab-reach-test.sh [BIN_DIR]  (BIN_DIR holds lab_window and zorvinka-peer)
# The output of the window and the peer shows for failed cases, and for all
# with NETLAB_SHOW=1.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
NETLAB=${NETLAB:-$HERE/../../shared/tools/netlab.sh}
for b in lab_window zorvinka-peer; do
    [ -x "$BIN/$b" ] || { echo "netlab-reach-test: $BIN/$b missing" >&2; exit 2; }
done
# 77: ctest reports the test as skipped, not passed, where there is no lab.
[ -x "$NETLAB" ] || { echo "netlab-reach-test: skipped, $NETLAB missing" >&2; exit 77; }
# install-deps.sh brings these: their absence is a fault of the machine, not a
# reason to skip.
for tool in nft:nftables ping:iputils-ping; do
    command -v "${tool%%:*}" >/dev/null || {
        echo "netlab-reach-test: ${tool%%:*} missing (Debian package ${tool#*:}, scripts/install-deps.sh)" >&2
        exit 2
    }
done

if [ -z "${NETLAB_REACH_INNER:-}" ]; then
    export NETLAB_REACH_INNER=1 BIN NETLAB
    exec "$NETLAB" run "$0" "$BIN"
fi

TEST=netlab-reach-test
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=scripts/netlab-cases.sh
. "$HERE/netlab-cases.sh"

# The switch's namespace, for the veth end that goes there.
SW=${NETLAB_PREFIX:-nl-}sw
H2_BEHIND=10.77.2.2
HINT=' - Je-li Zorvinka v jiné síti, zadejte vlevo její adresu a stiskněte Připojit'
# What a host without a manager may receive in one search: the sweep's one
# datagram, and a little room.
FEW=3

# A kernel whose nftables has no bridge family cannot play the filtering
# switch.
if ! on sw nft add table bridge probe 2>"$WORK/probe"; then
    echo "netlab-reach-test: skipped, nftables cannot filter the lab's bridge: $(cat "$WORK/probe")" >&2
    exit 77
fi
on sw nft delete table bridge probe

count() { # HOST FAMILY TABLE NAME
    on "$1" nft list counter "$2" "$3" "$4" | sed -n 's/.*packets \([0-9]*\) bytes.*/\1/p'
}

# Broadcast IP frames end at the switch; ARP goes on.
filter_broadcast() {
    on sw nft -f - <<'EOF'
table bridge wifi {
    counter dropped {}
    counter h1_arp {}
    chain prerouting {
        type filter hook prerouting priority 0; policy accept;
        ether daddr ff:ff:ff:ff:ff:ff ether type ip counter name dropped drop
        iifname "p1" ether type arp counter name h1_arp
    }
}
EOF
}

# What reaches HOST's eth0: broadcast IP frames, and datagrams to the
# discovery port.
watch_host() { # HOST
    on "$1" nft -f - <<'EOF'
table netdev watch {
    counter broadcast {}
    counter discovery {}
    chain ingress {
        type filter hook ingress device "eth0" priority 0; policy accept;
        ether daddr ff:ff:ff:ff:ff:ff ether type ip counter name broadcast
        udp dport 47474 counter name discovery
    }
}
EOF
}

# A broadcast ping from h1 to its subnet: the hosts that answered.
broadcast_answers() {
    on h1 ping -b -w 1 -i 0.2 10.77.0.255 2>/dev/null | sed -n 's/^[0-9]* bytes from \([0-9.]*\):.*/\1/p' | sort -u |
        tr '\n' ' '
}
answer_broadcasts() { # HOST...
    local h
    for h in "$@"; do on "$h" sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0; done
}
reaches() { on "$1" ping -c 1 -W 2 "$2" >/dev/null 2>&1; } # FROM ADDRESS
# One router on the way back: the answer comes with a TTL of 63.
one_hop() { on "$1" ping -c 1 -W 2 "$2" 2>/dev/null | grep -q ' ttl=63 '; } # FROM ADDRESS

# h2 alone on a second bridge of the switch, in 10.77.2.0/24; h3 the router
# between both bridges. h1 knows the way through h3, h2 has h3 as its
# default gateway.
build_router() {
    on sw ip link add br1 type bridge mcast_snooping 0
    on sw ip link set br1 up
    on sw ip link set p2 master br1
    on h3 ip link add eth1 type veth peer name p4 netns "$SW"
    on sw ip link set p4 master br1
    on sw ip link set p4 up
    on h3 ip addr add 10.77.2.1/24 brd + dev eth1
    on h3 ip link set eth1 up
    on h3 sysctl -qw net.ipv4.ip_forward=1
    on h2 ip -4 addr flush dev eth0
    on h2 ip addr add $H2_BEHIND/24 brd + dev eth0
    on h2 ip route replace default via 10.77.2.1 dev eth0
    on h1 ip route add 10.77.2.0/24 via 10.77.0.3 dev eth0
}

# The way to h2 is through h3 alone, and h1's broadcasts stay on h1's side.
check_router() {
    watch_host h2
    answer_broadcasts h2 h3
    check "h1 reaches h2 at $H2_BEHIND through one router" one_hop h1 $H2_BEHIND
    check "h2 reaches h1" reaches h2 10.77.0.1
    local answered
    answered=$(broadcast_answers)
    echo "  a broadcast ping from h1 answered by: ${answered:-nobody}"
    check "h1's broadcast reached h3" test "$answered" = "10.77.0.3 "
    check "h1's broadcast did not reach h2" test "$(count h2 netdev watch broadcast)" = 0
}

# lab_window on h1; true when its expectation was met. The status comes back
# as text: "ip netns exec" in a user namespace does not always pass it on.
window() { # NAME ARG...
    local name=$1
    shift
    local home=$WORK/$name.home
    mkdir -p "$home/tmp" "$home/Downloads" "$home/run"
    chmod 700 "$home/run"
    on h1 env HOME="$home" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/run" QT_LOGGING_RULES=zorvinka.link.debug=true \
        sh -c '"$0" "$@"; echo "lab-window-exit=$?"' "$BIN/lab_window" "$@" >"$WORK/$name.window" 2>&1
    grep -E '^(partners|result): ' "$WORK/$name.window" | sed 's/^/  /'
    grep -q '^lab-window-exit=0$' "$WORK/$name.window"
}

# The installed project is the project; it follows the window's OK line.
check_upload() { # NAME PROJECT_DIR
    if grep -q '^lab-window-exit=0$' "$WORK/$1.window"; then
        wait_for "$WORK/$1.peer" '"event":"installed"' 10 || true
    fi
    check "the peer installed the same tree" diff -r "$2" "$WORK/$1.inbox/demo.unpacked"
}

case_broadcast_filtered() {
    answer_broadcasts h2 h3
    local answered
    answered=$(broadcast_answers)
    echo "  a broadcast ping from h1 before the filter answered by: ${answered:-nobody}"
    check "before the filter h2 and h3 answer a broadcast" test "$answered" = "10.77.0.2 10.77.0.3 "
    filter_broadcast
    answered=$(broadcast_answers)
    echo "  with the filter: ${answered:-nobody}"
    check "with the filter nobody answers a broadcast" test -z "$answered"
    check "h1 still reaches h3 by unicast" reaches h1 10.77.0.3
    # From here on the counters see the window's search alone.
    on sw nft reset counters table bridge wifi >/dev/null
    watch_host h3
    small_project "$WORK/filtered.project"
    peer h2 filtered || return
    window filtered --expect uploaded --project "$WORK/filtered.project/demo.opx" --timeout 40 ||
        fail "no upload after the first search"
    check "exactly the partner on h2" grep -q '^partners: 1 [^ ]*@10\.77\.0\.2:' "$WORK/filtered.window"
    check_upload filtered "$WORK/filtered.project"
    local dropped arp broadcast got
    dropped=$(count sw bridge wifi dropped)
    arp=$(count sw bridge wifi h1_arp)
    broadcast=$(count h3 netdev watch broadcast)
    got=$(count h3 netdev watch discovery)
    echo "  the switch dropped $dropped broadcast frames; h1 sent $arp ARP requests"
    echo "  h3 (no manager) received $got datagrams to 47474 and $broadcast broadcast frames"
    check "the window's broadcasts were dropped" test "${dropped:-0}" -gt 0
    check "no broadcast reached h3" test "$broadcast" = 0
    check "h3 received at most $FEW datagrams to 47474" test "${got:-999}" -le $FEW
}

case_router_search() {
    build_router
    check_router
    peer h2 search || return
    window search --expect "line=$HINT" --timeout 30 || fail "no \"$HINT\""
    check "the hint right after \" - Zorvinka nebyla nalezena\"" \
        test "$(sed -n '/^log:  - Zorvinka nebyla nalezena/{n;p;q}' "$WORK/search.window")" = "log: $HINT"
    check "h1's broadcasts did not reach h2" test "$(count h2 netdev watch broadcast)" = 0
    check "nothing reached h2's discovery port" test "$(count h2 netdev watch discovery)" = 0
}

case_router_typed_address() {
    build_router
    check_router
    peer h2 typed || return
    # What the user reads off the partner to type it.
    check "the peer on h2 names $H2_BEHIND among its addresses" \
        wait_for "$WORK/typed.peer" "\"${H2_BEHIND//./\\.}[/\":]" 5
    small_project "$WORK/typed.project"
    window typed --address $H2_BEHIND --expect uploaded --project "$WORK/typed.project/demo.opx" --timeout 40 ||
        fail "no upload to the typed address"
    check "the partner at $H2_BEHIND, across the router" grep -q "^partners: 1 [^ ]*@${H2_BEHIND//./\\.}:" \
        "$WORK/typed.window"
    check_upload typed "$WORK/typed.project"
}

case_router_peer_address() {
    build_router
    check_router
    peer h2 discover || return
    printf 'z h1 přes směrovač\n' >"$WORK/file.txt"
    on h1 sh -c '"$0" "$@"; echo "discover-exit=$?"' "$BIN/zorvinka-peer" discover --pin 123 --lan \
        --address $H2_BEHIND --timeout 20 --send-text pozdrav ahoj --send-file file.txt "$WORK/file.txt" \
        >"$WORK/discover.window" 2>&1
    grep -E '"event":"(connected|sent|error)"' "$WORK/discover.window" | sed 's/^/  /'
    check "zorvinka-peer discover ended well" grep -q '^discover-exit=0$' "$WORK/discover.window"
    check "connected" grep -q '"event":"connected"' "$WORK/discover.window"
    check "both sends acknowledged" test "$(grep -c '"event":"sent".*"ok":true' "$WORK/discover.window")" = 2
    wait_for "$WORK/discover.peer" '"kind":"stream"' 5 || true
    check "the text arrived on h2" grep -q '"hint":"pozdrav","text":"ahoj"' "$WORK/discover.peer"
    check "the file arrived on h2, the same bytes" cmp "$WORK/file.txt" "$WORK/discover.inbox/file.txt"
}

# Back to the lab as built: no rules, one bridge, h2 in 10.77.0.0/24, no
# router, nothing learnt.
reset_lab() {
    local h
    for h in sw h1 h2 h3; do on $h nft flush ruleset; done
    for h in h2 h3; do on $h sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=1; done
    on sw ip link set p2 master br0
    on sw ip link del p4 2>/dev/null || true
    on sw ip link del br1 2>/dev/null || true
    on h3 sysctl -qw net.ipv4.ip_forward=0
    on h2 ip -4 addr flush dev eth0
    on h2 ip addr add 10.77.0.2/24 brd + dev eth0
    on h2 ip route replace default dev eth0
    on h1 ip route del 10.77.2.0/24 2>/dev/null || true
    for h in h1 h2 h3; do on $h ip neigh flush all; done
}

run_case "a switch that drops broadcast frames: found in the first search, an upload" case_broadcast_filtered
run_case "the partner behind a router: the search ends with the hint to type its address" case_router_search
run_case "the partner behind a router: its typed address connects, an upload" case_router_typed_address
run_case "the partner behind a router: zorvinka-peer discover --address" case_router_peer_address

verdict
