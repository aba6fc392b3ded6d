#!/bin/sh
# Runs a command inside a private network namespace with only loopback up,
# so nothing it does (discovery broadcasts included) can reach a real network.
# Root (as CI runs) gets the network namespace alone, so that the suite sees
# every uid and can make a folder another user owns; anyone else gets a user
# namespace around it, which maps their own uid only.
set -eu
if [ "${ZT_IN_NETNS:-}" = "1" ]; then
    exec "$@"
fi
userns=-r
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    userns=
fi
# shellcheck disable=SC2086  # no user namespace is no argument at all
exec unshare $userns -n sh -c 'ip link set lo up && ZT_IN_NETNS=1 exec "$@"' netns-run "$@"
