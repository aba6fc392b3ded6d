#!/usr/bin/env bash
# The window (lab_window: the real window on the product's ports) against
# zorvinka-peer across the three-host namespace lab, behind host firewalls
# written with nftables, with odd interfaces and without any network. Each
# case reports its name and PASS or FAIL. Nothing leaves the lab's namespaces.
#   scripts/netlab-firewall-test.sh [BIN_DIR]  (BIN_DIR holds lab_window and zorvinka-peer)
# The output of the window and the peer shows for failed cases, and for all
# with NETLAB_SHOW=1.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$HERE/../build/bin}" && pwd)
NETLAB=${NETLAB:-$HERE/../../shared/tools/netlab.sh}
UFW_PROFILE=$HERE/../packaging/firewall/zorvinka-transfer.ufw
for b in lab_window zorvinka-peer; do
    [ -x "$BIN/$b" ] || { echo "netlab-firewall-test: $BIN/$b missing" >&2; exit 2; }
done
# 77: ctest reports the test as skipped, not passed, where there is no lab.
[ -x "$NETLAB" ] || { echo "netlab-firewall-test: skipped, $NETLAB missing" >&2; exit 77; }
command -v nft >/dev/null || {
    echo "netlab-firewall-test: nft missing (Debian package nftables, scripts/install-deps.sh)" >&2
    exit 2
}

if [ -z "${NETLAB_FIREWALL_INNER:-}" ]; then
    export NETLAB_FIREWALL_INNER=1 BIN NETLAB
    exec "$NETLAB" run "$0" "$BIN"
fi

TEST=netlab-firewall-test
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=scripts/netlab-cases.sh
. "$HERE/netlab-cases.sh"

# ufw's defaults: what nobody asked for is dropped, and counted.
firewall() {  # HOST RULE...
    local host=$1 rule
    shift
    {
        echo "table inet filter {"
        echo "  chain input {"
        echo "    type filter hook input priority 0; policy drop;"
        echo "    iif lo accept"
        echo "    ct state established,related accept"
        for rule in "$@"; do echo "    $rule"; done
        echo "    counter drop"
        echo "  }"
        echo "}"
    } | on "$host" nft -f -
}
dropped() {  # HOST
    on "$1" nft list chain inet filter input | sed -n 's/.*counter packets \([0-9]*\) bytes [0-9]* drop$/\1/p'
}
# Packets the rules with a counter let in (the profile's rules have one).
accepted() {  # HOST
    on "$1" nft list chain inet filter input |
        sed -n 's/.*counter packets \([0-9]*\) bytes [0-9]* accept$/\1/p' | awk '{ n += $1 } END { print n + 0 }'
}
# The firewall in place on HOST, its drop counter readable.
loaded() {  # HOST
    [ -n "$(dropped "$1")" ]
}
default_route_on() {  # HOST DEVICE
    on "$1" ip route show default | grep -q "dev $2"
}

# nft rules from the ufw profile's "ports=": ranges a:b, lists a,b, no
# protocol meaning both.
profile_rules() {  # FILE
    local ports entries entry list protos proto
    ports=$(sed -n 's/^ports=//p' "$1")
    IFS='|' read -ra entries <<<"$ports"
    for entry in "${entries[@]}"; do
        list=${entry%%/*}
        protos=${entry#"$list"}
        protos=${protos#/}
        for proto in ${protos:-tcp udp}; do echo "$proto dport { ${list//:/-} } counter accept"; done
    done
}

# lab_window on HOST ("alone": a network namespace of its own with only
# loopback); true when its expectation was met. The status comes back as
# text: "ip netns exec" in a user namespace does not always pass it on.
window() {  # HOST NAME ARG...
    local host=$1 name=$2 wrap=()
    shift 2
    local home=$WORK/$name.home
    mkdir -p "$home/tmp" "$home/Downloads" "$home/run"
    chmod 700 "$home/run"
    if [ "$host" = alone ]; then
        host=h1
        wrap=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh)
    fi
    on "$host" "${wrap[@]}" env HOME="$home" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/run" QT_LOGGING_RULES=zorvinka.link.debug=true \
        sh -c '"$0" "$@"; echo "lab-window-exit=$?"' "$BIN/lab_window" "$@" >"$WORK/$name.window" 2>&1
    grep '^result: ' "$WORK/$name.window" | sed 's/^/  /'
    grep -q '^lab-window-exit=0$' "$WORK/$name.window"
}

# The installed project is the project; the partner's text and file arrived.
check_upload() {  # NAME PROJECT_DIR
    wait_for "$WORK/$1.peer" '"event":"installed"' 10 || true
    check "the peer installed the same tree" diff -r "$2" "$WORK/$1.inbox/demo.unpacked"
}

case_ufw_defaults() {
    must "the firewall of h1" firewall h1 'udp dport 47474 accept' || return
    must "h1's drop counter" loaded h1 || return
    peer h2 defaults || return
    # ufw is on, as its configuration says.
    printf 'ENABLED=yes\nLOGLEVEL=low\n' >"$WORK/ufw.conf"
    window h1 defaults --ufw-config "$WORK/ufw.conf" --timeout 40 \
        --expect 'line= - Zorvinka nebyla nalezena; brána firewall tohoto počítače možná blokuje spojení (sudo ufw allow ZorvinkaTransfer)' ||
        fail "no line that names ufw"
    local n
    n=$(dropped h1)
    check "h1 dropped packets (${n:-none})" test "${n:-0}" -gt 0
}

case_ufw_profile() {
    local rules
    mapfile -t rules < <(profile_rules "$UFW_PROFILE")
    printf '  rule from the profile: %s\n' "${rules[@]}"
    [ ${#rules[@]} -gt 0 ] || fail "no ports= in $UFW_PROFILE"
    must "the firewall of h1 with the profile's rules" firewall h1 "${rules[@]}" || return
    must "h1's drop counter" loaded h1 || return
    small_project "$WORK/profile.project"
    printf 'zpět z Zorvinky\n' >"$WORK/zpet.txt"
    peer h2 profile --send-text @TEXT hotovo --send-file zpet.txt "$WORK/zpet.txt" || return
    window h1 profile --expect uploaded --project "$WORK/profile.project/demo.opx" \
        --downloads "$WORK/profile.home/Downloads" --expect-back 2 --timeout 60 || fail "no upload with 2 back"
    check_upload profile "$WORK/profile.project"
    check "the text \"hotovo\" in the log" grep -qx 'log: hotovo' "$WORK/profile.window"
    check "zpet.txt in Downloads, the same bytes" cmp "$WORK/zpet.txt" "$WORK/profile.home/Downloads/zpet.txt"
    # What came in came through the profile's rules, not past the firewall.
    local n
    n=$(accepted h1)
    check "the profile's rules let packets in (${n})" test "$n" -gt 0
    echo "  h1 dropped $(dropped h1) packets"
}

case_partner_closed() {
    must "the firewall of h2" firewall h2 'udp dport 47474 accept' || return
    must "h2's drop counter" loaded h2 || return
    peer h2 closed || return
    window h1 closed --expect 'line= - Zorvinka neodpověděla' --timeout 60 || fail "no \" - Zorvinka neodpověděla\""
    # The partner was found, and its firewall is what kept the window out.
    local n
    n=$(dropped h2)
    check "h2 dropped packets (${n:-none})" test "${n:-0}" -gt 0
}

case_vpn_and_docker() {
    # The default route through a /32 without broadcast, as a VPN sets it;
    # a bridge with a broadcast address and no ports, as Docker leaves it.
    # /dev/net/tun is root's: without root a veth end stands in for the tun.
    on h3 ip tuntap add dev vpn0 mode tun 2>/dev/null || true
    if on h3 ip -br link | grep -q '^vpn0 '; then
        echo "  vpn0: a tun device"
    else
        on h3 ip link add vpn0 type veth peer name vpn0-far
        echo "  vpn0: a veth end (no tun device without root)"
    fi
    must "vpn0's /32" on h3 ip addr add 10.8.0.2/32 dev vpn0 || return
    must "vpn0 up" on h3 ip link set vpn0 up || return
    must "the default route through vpn0" on h3 ip route replace default dev vpn0 || return
    must "the docker0 bridge" on h3 ip link add docker0 type bridge || return
    must "docker0's address" on h3 ip addr add 172.17.0.1/16 brd + dev docker0 || return
    must "docker0 up" on h3 ip link set docker0 up || return
    must "the default route is vpn0's" default_route_on h3 vpn0 || return
    on h3 ip -br addr | sed 's/^/  h3: /'
    small_project "$WORK/vpn.project"
    peer h2 vpn || return
    window h3 vpn --expect uploaded --project "$WORK/vpn.project/demo.opx" --timeout 60 || fail "no upload"
    grep 'asks via' "$WORK/vpn.window" | sed 's/^/  /'
    grep '^partners: ' "$WORK/vpn.window" | sed 's/^/  /'
    check "exactly the partner on h2" grep -q '^partners: 1 [^ ]*@10\.77\.0\.2:' "$WORK/vpn.window"
    check_upload vpn "$WORK/vpn.project"
}

case_no_network() {
    window alone alone --expect 'line= - Počítač není připojen k místní síti' --timeout 40 ||
        fail "no \" - Počítač není připojen k místní síti\""
    # The headless peer names the same cause in its last line.
    on h1 unshare -n sh -c 'ip link set lo up && exec "$@"' sh \
        "$BIN/zorvinka-peer" discover --pin 123 --lan --timeout 4 >"$WORK/alone.discover" 2>&1 || true
    check "zorvinka-peer discover says there is no local network" grep -q 'no local network' "$WORK/alone.discover"
}

case_interface_comes_up() {
    must "eth0 of h1 down" on h1 ip link set eth0 down || return
    peer h2 flap || return
    window h1 flap --expect connected --timeout 40 &
    local w=$!
    if wait_for "$WORK/flap.window" '^log: Hledám připojení ...$' 20; then
        sleep 1
        must "eth0 of h1 up" on h1 ip link set eth0 up
        must "h1's default route" on h1 ip route replace default dev eth0
        echo "  eth0 of h1 up about 1 s into the search"
    else
        on h1 ip link set eth0 up
        fail "the search did not start"
    fi
    wait $w || fail "not connected in that search"
    grep 'asks via' "$WORK/flap.window" | sed 's/^/  /'
    check "the search began without eth0" grep -q 'asks via lo 127\.255\.255\.255$' "$WORK/flap.window"
}

# Back to the lab as built: no rules, h1's and h3's interfaces as they were.
reset_lab() {
    local h
    for h in h1 h2 h3; do on $h nft flush ruleset; done
    on h1 ip link set eth0 up
    on h1 ip route replace default dev eth0
    on h3 ip link del vpn0 2>/dev/null || true
    on h3 ip link del docker0 2>/dev/null || true
    on h3 ip route replace default dev eth0
}

run_case "ufw defaults, only 47474/udp open" case_ufw_defaults
run_case "rules from the shipped ufw profile" case_ufw_profile
run_case "the partner's host with only 47474/udp open" case_partner_closed
run_case "a VPN holding the default route and an unplugged Docker bridge" case_vpn_and_docker
run_case "no local network" case_no_network
run_case "an interface that comes up during the search" case_interface_comes_up

verdict
