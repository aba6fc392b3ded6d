#!/bin/sh
# Runs a command inside a private network namespace with only loopback up,
# so nothing it does (discovery broadcasts included) can reach a real network.
set -eu
if [ "${ZT_IN_NETNS:-}" = "1" ]; then
    exec "$@"
fi
exec unshare -rn sh -c 'ip link set lo up && ZT_IN_NETNS=1 exec "$@"' netns-run "$@"
