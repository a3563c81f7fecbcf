#!/usr/bin/env bash
# Runs a command in a private network namespace (only loopback, brought up) with a private
# Xvfb display, so nothing it starts can send a packet beyond this machine or touch the
# user's desktop. Non-root users get the namespace through a user namespace.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

# -noreset: the server would otherwise reset whenever its last client leaves, between one test
# process and the next, and refuse connections while it does.
exec "$(dirname "$0")/../tests/support/own_network.sh" \
    xvfb-run --auto-servernum --server-args="-nolisten tcp -screen 0 1280x800x24 -noreset" "$@"
