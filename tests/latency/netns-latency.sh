#!/usr/bin/env bash
# Three test hosts in network namespaces of their own: a client, a router and a server,
# joined by two veth pairs, IPv4 and IPv6, with a token-bucket bottleneck on the router's
# side towards the server. No link reaches the machine's own network.
#
#   client c0 10.79.1.2 fd79:1::2 -- r0 10.79.1.1 fd79:1::1 router r1 10.79.2.1 fd79:2::1 -- s0 10.79.2.2 fd79:2::2 server
#
#   netns-latency.sh check          exit 77 (with a message) where namespaces cannot be made
#   netns-latency.sh run CMD...     make the hosts, run CMD in the client's namespace with
#                                   LUMETRA_NETNS_CLIENT, _ROUTER and _SERVER (the namespace
#                                   names) exported, then delete them (also when interrupted);
#                                   exits with CMD's status
#
# The bottleneck: tbf rate 50mbit latency 300ms burst 64kb on r1 (router to server).
set -euo pipefail

SKIP=77

can_make_namespaces() {
    [ "$(id -u)" -eq 0 ] || return 1
    command -v ip >/dev/null && command -v tc >/dev/null || return 1
    local probe="lumetra-probe-$$-$RANDOM"
    ip netns add "$probe" 2>/dev/null || return 1
    ip -n "$probe" link add t0 type veth peer name t1 2>/dev/null || { ip netns delete "$probe"; return 1; }
    local status=0
    tc -n "$probe" qdisc add dev t0 root tbf rate 50mbit latency 300ms burst 64kb 2>/dev/null || status=1
    ip netns delete "$probe"
    return $status
}

cmd_check() {
    if ! can_make_namespaces; then
        echo "netns-latency: cannot create network namespaces with a tbf queue here (needs root, iproute2 and" \
            "the tbf scheduler); skipping the latency tests that need a real bottleneck" >&2
        exit $SKIP
    fi
}

cmd_run() {
    cmd_check
    local tag="lumetra-lat-$$-$RANDOM"
    local client="$tag-client" router="$tag-router" server="$tag-server"
    # shellcheck disable=SC2064
    trap "ip netns delete '$client' 2>/dev/null; ip netns delete '$router' 2>/dev/null; ip netns delete '$server' 2>/dev/null; true" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    local ns
    for ns in "$client" "$router" "$server"; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    ip link add c0 netns "$client" type veth peer name r0 netns "$router"
    ip link add r1 netns "$router" type veth peer name s0 netns "$server"
    ip -n "$client" addr add 10.79.1.2/24 dev c0
    ip -n "$client" addr add fd79:1::2/64 dev c0 nodad
    ip -n "$router" addr add 10.79.1.1/24 dev r0
    ip -n "$router" addr add fd79:1::1/64 dev r0 nodad
    ip -n "$router" addr add 10.79.2.1/24 dev r1
    ip -n "$router" addr add fd79:2::1/64 dev r1 nodad
    ip -n "$server" addr add 10.79.2.2/24 dev s0
    ip -n "$server" addr add fd79:2::2/64 dev s0 nodad
    ip -n "$client" link set c0 up
    ip -n "$router" link set r0 up
    ip -n "$router" link set r1 up
    ip -n "$server" link set s0 up
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    ip -n "$client" route add default via 10.79.1.1 dev c0
    ip -n "$client" -6 route add default via fd79:1::1 dev c0
    ip -n "$server" route add default via 10.79.2.1 dev s0
    ip -n "$server" -6 route add default via fd79:2::1 dev s0
    tc -n "$router" qdisc add dev r1 root tbf rate 50mbit latency 300ms burst 64kb
    local rc=0
    LUMETRA_NETNS_CLIENT="$client" LUMETRA_NETNS_ROUTER="$router" LUMETRA_NETNS_SERVER="$server" \
        ip netns exec "$client" "$@" || rc=$?
    return $rc
}

[ $# -ge 1 ] || { echo "usage: $0 check|run CMD..." >&2; exit 1; }
command="$1"
shift
case "$command" in
check) cmd_check ;;
run) [ $# -ge 1 ] || { echo "usage: run CMD..." >&2; exit 1; }; cmd_run "$@" ;;
*) echo "netns-latency: unknown command '$command'" >&2; exit 1 ;;
esac
