#!/usr/bin/env bash
# Runs a prober test in a network namespace of its own (loopback only) with the ICMP
# permissions that SETUP names, and tells the test through LUMETRA_PROBE_SETUP:
#
#   probe-setup.sh icmp-allowed CMD...   net.ipv4.ping_group_range "0 2147483647": ICMP
#                                        datagram sockets for every group
#   probe-setup.sh unprivileged CMD...   ping_group_range "1 0" (no group) and without the
#                                        CAP_NET_RAW capability: neither ICMP kind can be had
#
# The sysctl belongs to the network namespace, so the machine's own setting is untouched.
# Exits 77 where a namespace cannot be made (not root, no unshare).
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 icmp-allowed|unprivileged CMD..." >&2; exit 1; }
setup="$1"
shift
case "$setup" in
icmp-allowed) range="0 2147483647" ;;
unprivileged) range="1 0" ;;
*) echo "probe-setup: unknown setup '$setup'" >&2; exit 1 ;;
esac

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! unshare --net true 2>/dev/null; then
    echo "probe-setup: cannot create a network namespace here (needs root and unshare); skipping" >&2
    exit 77
fi
if [ "$setup" = unprivileged ] && ! command -v setpriv >/dev/null; then
    echo "probe-setup: setpriv is missing (util-linux); skipping" >&2
    exit 77
fi

# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare --net -- bash -c '
    set -e
    ip link set lo up
    sysctl -qw net.ipv4.ping_group_range="$1"
    setup="$2"
    shift 2
    export LUMETRA_PROBE_SETUP="$setup"
    if [ "$setup" = unprivileged ]; then
        exec setpriv --bounding-set -net_raw --inh-caps -net_raw --ambient-caps -net_raw -- "$@"
    fi
    exec "$@"
' probe-setup "$range" "$setup" "$@"
