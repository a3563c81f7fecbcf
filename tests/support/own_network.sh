#!/usr/bin/env bash
# Runs one test in a network namespace of its own with only loopback up. Tests listen on the
# agent's fixed ports and broadcast discovery, so this is what lets `ctest -j` run them side by
# side without one answering another's probe or taking its port.
set -euo pipefail
flags=(--net)
if [ "$(id -u)" -ne 0 ]; then
    flags+=(--map-root-user)
fi
exec unshare "${flags[@]}" -- bash -c 'ip link set lo up && exec "$@"' own_network "$@"
