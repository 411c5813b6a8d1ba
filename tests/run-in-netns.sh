#!/usr/bin/env bash
# Runs a test in network, mount and PID namespaces of its own. Its network has only its
# loopback, brought up: nothing the test sends, a DNS query included, can leave the
# machine. /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf are those of tests/netns/,
# bind-mounted where only the test sees them: a few host names of the test's, and a name
# server on 127.0.0.1 that only the test itself may run. Where the namespaces cannot be
# made (they need root) the test is skipped.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--inside" ]; then
    shift
    ip link set lo up || exit 1
    for file in hosts resolv.conf nsswitch.conf; do
        if ! mount --bind "$here/netns/$file" "/etc/$file"; then
            echo "run-in-netns: cannot put the test's own /etc/$file in place; skipping this test" >&2
            exit 77
        fi
    done
    # A name-service cache would answer from the machine's own network.
    for folder in /run/nscd /var/run/nscd; do
        if [ -d "$folder" ] && ! mount -t tmpfs none "$folder"; then
            echo "run-in-netns: cannot hide the name-service cache in $folder; skipping this test" >&2
            exit 77
        fi
    done
    exec "$@"
fi
if ! unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
    echo "run-in-netns: cannot create network, mount and PID namespaces (needs root); skipping this test" >&2
    exit 77
fi
exec unshare --net --mount --pid --fork --mount-proc "$0" --inside "$@"
