#!/usr/bin/env bash
# Two test hosts, "a" and "b", each in a network namespace of its own, joined by a veth
# pair (veth0 on both sides, 10.77.0.1 and 10.77.0.2, multicast on, IPv6 off, and a
# default route towards the other host, so that a reachability watch sees a network).
# Each host has a private system bus and an avahi-daemon that serves only veth0, so mDNS
# stays on that link and never reaches the machine's own network.
#
#   netns-avahi.sh check                       exit 77 (with a message) where namespaces cannot be made
#   netns-avahi.sh up STATE                    make both hosts in the new directory STATE, wait for both daemons
#   netns-avahi.sh down STATE                  stop what "up" started (by PID) and delete its namespaces
#   netns-avahi.sh exec STATE HOST CMD...      run CMD on HOST, with DBUS_SYSTEM_BUS_ADDRESS set to HOST's bus
#   netns-avahi.sh netns STATE HOST            print HOST's namespace name
#   netns-avahi.sh address HOST                print HOST's address (10.77.0.1 for a, 10.77.0.2 for b)
#   netns-avahi.sh stop-avahi STATE HOST       stop HOST's avahi-daemon (the bus stays)
#   netns-avahi.sh start-avahi STATE HOST      start it again and wait until it runs
#   netns-avahi.sh run HOST CMD...             up in a fresh directory, run CMD on HOST with
#                                              LUMETRA_NETNS_SCRIPT and LUMETRA_NETNS_STATE exported,
#                                              then down (also when interrupted); exits with CMD's status
#
# Namespace names are unique per "up", so parallel and leftover runs do not collide.
set -euo pipefail

SKIP=77
HOSTS=(a b)
SELF="$(readlink -f "${BASH_SOURCE[0]}")"

die() {
    echo "netns-avahi: $*" >&2
    exit 1
}

host_index() {
    case "$1" in
    a) echo 1 ;;
    b) echo 2 ;;
    *) die "unknown host '$1' (a or b)" ;;
    esac
}

can_make_namespaces() {
    [ "$(id -u)" -eq 0 ] || return 1
    command -v ip >/dev/null && command -v unshare >/dev/null || return 1
    command -v avahi-daemon >/dev/null && command -v dbus-daemon >/dev/null && command -v dbus-send >/dev/null || return 1
    local probe="lumetra-probe-$$-$RANDOM"
    ip netns add "$probe" 2>/dev/null || return 1
    ip netns delete "$probe"
}

cmd_check() {
    if ! can_make_namespaces; then
        echo "netns-avahi: cannot create network namespaces here (needs root, iproute2, dbus and avahi-daemon);" \
            "skipping the discovery tests that need real mDNS" >&2
        exit $SKIP
    fi
}

ns_name() { cat "$1/$2/netns"; }
bus_address() { echo "unix:path=$1/$2/bus/system_bus_socket"; }

# Remembers a started process by PID and start time, so that "down" never signals a
# process that merely reuses the PID.
remember_pid() {
    local file="$1" pid="$2"
    local start
    start="$(start_time_of "$pid")"
    echo "$pid $start" >"$file"
}

# Prints the start time of a live process, "gone" for a missing or dead (zombie) one.
start_time_of() {
    # The fields after the command name, which may itself hold spaces: state, ..., start time.
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || { echo gone; return 0; }
    echo "${stat##*) }" | awk '$1 != "Z" {print $20; next} {print "gone"}'
}

stop_remembered() {
    local file="$1"
    [ -f "$file" ] || return 0
    local pid start now
    read -r pid start <"$file" || true
    rm -f "$file"
    [ -n "${pid:-}" ] || return 0
    now="$(start_time_of "$pid")"
    [ "$now" = "$start" ] && [ "$now" != gone ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        now="$(start_time_of "$pid")"
        [ "$now" = "$start" ] || return 0
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
}

wait_for_avahi() {
    local state="$1" host="$2" reply
    for _ in $(seq 150); do
        reply="$(DBUS_SYSTEM_BUS_ADDRESS="$(bus_address "$state" "$host")" ip netns exec "$(ns_name "$state" "$host")" \
            dbus-send --system --print-reply=literal --reply-timeout=500 --dest=org.freedesktop.Avahi / \
            org.freedesktop.Avahi.Server.GetState 2>/dev/null || true)"
        if [[ "$reply" =~ int32[[:space:]]+2 ]]; then
            return 0
        fi
        sleep 0.1
    done
    echo "netns-avahi: avahi-daemon on host $host did not reach the running state; its log:" >&2
    cat "$state/$host/avahi.log" >&2 || true
    return 1
}

cmd_start_avahi() {
    local state="$1" host="$2"
    local dir="$state/$host"
    [ -f "$dir/avahi.pid" ] && die "avahi-daemon on host $host is already started"
    # The daemon's pid file and socket sit under /run: a private tmpfs there keeps them
    # apart from any daemon of the machine. The empty services directory keeps the
    # machine's static service files off the test link.
    # shellcheck disable=SC2016 # expanded by the inner shell
    DBUS_SYSTEM_BUS_ADDRESS="$(bus_address "$state" "$host")" ip netns exec "$(ns_name "$state" "$host")" \
        unshare --mount sh -c 'mount -t tmpfs lumetra-run /run && mount --bind "$1" /etc/avahi/services &&
            exec avahi-daemon --no-chroot --no-rlimits -f "$2"' sh "$dir/services" "$dir/avahi-daemon.conf" \
        </dev/null >"$dir/avahi.log" 2>&1 &
    remember_pid "$dir/avahi.pid" $!
    wait_for_avahi "$state" "$host"
}

cmd_stop_avahi() {
    stop_remembered "$1/$2/avahi.pid"
}

start_bus() {
    local state="$1" host="$2"
    local dir="$state/$host"
    mkdir -p "$dir/bus"
    chmod 755 "$dir" "$dir/bus"
    # A minimal bus of our own: system.conf would switch users and write /run/dbus/pid.
    cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$(bus_address "$state" "$host")</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    ip netns exec "$(ns_name "$state" "$host")" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
        </dev/null >"$dir/bus.log" 2>&1 &
    remember_pid "$dir/bus.pid" $!
    for _ in $(seq 100); do
        [ -S "$dir/bus/system_bus_socket" ] && return 0
        sleep 0.05
    done
    cat "$dir/bus.log" >&2 || true
    die "the bus of host $host did not come up"
}

cmd_down() {
    # Best effort to the end: one failing step must not leave the rest running.
    set +e
    local state="$1" host ns
    [ -d "$state" ] || return 0
    for host in "${HOSTS[@]}"; do
        [ -d "$state/$host" ] || continue
        stop_remembered "$state/$host/avahi.pid"
        stop_remembered "$state/$host/bus.pid"
    done
    for host in "${HOSTS[@]}"; do
        if [ -f "$state/$host/netns" ]; then
            ns="$(ns_name "$state" "$host")"
            ip netns delete "$ns" 2>/dev/null || true
            rm -f "$state/$host/netns"
        fi
    done
}

cmd_up() {
    local state="$1" guarded="${2:-guard}"
    cmd_check
    mkdir -p "$state"
    [ -z "$(ls -A "$state")" ] || die "state directory $state is not empty"
    chmod 755 "$state"
    # A failed or interrupted start leaves nothing behind ("run" has its own guard).
    if [ "$guarded" = guard ]; then
        trap 'cmd_down "$state"; exit 1' ERR INT TERM HUP
    fi
    local tag="lumetra-$$-$RANDOM"
    local host ns
    for host in "${HOSTS[@]}"; do
        mkdir -p "$state/$host/services"
        ns="$tag-$host"
        ip netns add "$ns"
        echo "$ns" >"$state/$host/netns"
        ip -n "$ns" link set lo up
    done
    ip link add veth0 netns "$(ns_name "$state" a)" type veth peer name veth0 netns "$(ns_name "$state" b)"
    for host in "${HOSTS[@]}"; do
        ns="$(ns_name "$state" "$host")"
        ip -n "$ns" addr add "10.77.0.$(host_index "$host")/24" dev veth0
        # IPv4 only on the test link: no IPv6 addresses, so none is announced either.
        ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
        ip -n "$ns" link set veth0 multicast on
        ip -n "$ns" link set veth0 up
        cat >"$state/$host/avahi-daemon.conf" <<EOF
[server]
host-name=lumetra-$host
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=veth0
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes
[reflector]
enable-reflector=no
EOF
        ip -n "$ns" route add default via "10.77.0.$((3 - $(host_index "$host")))" dev veth0
        start_bus "$state" "$host"
    done
    for host in "${HOSTS[@]}"; do
        cmd_start_avahi "$state" "$host"
    done
    if [ "$guarded" = guard ]; then
        trap - ERR INT TERM HUP
    fi
}

cmd_exec() {
    local state="$1" host="$2"
    shift 2
    host_index "$host" >/dev/null
    exec env DBUS_SYSTEM_BUS_ADDRESS="$(bus_address "$state" "$host")" \
        ip netns exec "$(ns_name "$state" "$host")" "$@"
}

cmd_run() {
    local host="$1"
    shift
    cmd_check
    local state
    state="$(mktemp -d /tmp/lumetra-netns.XXXXXX)"
    # shellcheck disable=SC2064
    trap "cmd_down '$state'; rm -rf '$state'" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    cmd_up "$state" unguarded
    local rc=0
    LUMETRA_NETNS_SCRIPT="$SELF" LUMETRA_NETNS_STATE="$state" \
        DBUS_SYSTEM_BUS_ADDRESS="$(bus_address "$state" "$host")" \
        ip netns exec "$(ns_name "$state" "$host")" "$@" || rc=$?
    return $rc
}

[ $# -ge 1 ] || die "usage: $0 check|up|down|exec|stop-avahi|start-avahi|run ..."
command="$1"
shift
case "$command" in
check) cmd_check ;;
up) [ $# -eq 1 ] || die "usage: up STATE"; cmd_up "$1" ;;
down) [ $# -eq 1 ] || die "usage: down STATE"; cmd_down "$1" ;;
exec) [ $# -ge 3 ] || die "usage: exec STATE HOST CMD..."; cmd_exec "$@" ;;
netns) [ $# -eq 2 ] || die "usage: netns STATE HOST"; ns_name "$1" "$2" ;;
address) [ $# -eq 1 ] || die "usage: address HOST"; echo "10.77.0.$(host_index "$1")" ;;
stop-avahi) [ $# -eq 2 ] || die "usage: stop-avahi STATE HOST"; cmd_stop_avahi "$@" ;;
start-avahi) [ $# -eq 2 ] || die "usage: start-avahi STATE HOST"; cmd_start_avahi "$@" ;;
run) [ $# -ge 2 ] || die "usage: run HOST CMD..."; cmd_run "$@" ;;
*) die "unknown command '$command'" ;;
esac
