#!/usr/bin/env bash
# The whole application on the two test hosts of netns-avahi.sh, run on host b:
#   netns-avahi.sh run b two-hosts.sh LUMETRA TEST
# Starts the real LUMETRA on host a and then TEST (the application driven in-process) on
# host b. Each host gets a PID namespace of its own, so that one host's start-up
# clean-up of orphaned tools cannot reach the other's tool, as on two computers, and a
# home of its own. Host a's home is passed to TEST as LUMETRA_HOST_A_HOME. Host a is
# stopped (by PID) when TEST ends; exits with TEST's status.
set -u

SKIP=77
app="$1"
test="$2"
if [ -z "${LUMETRA_NETNS_SCRIPT:-}" ] || [ -z "${LUMETRA_NETNS_STATE:-}" ]; then
    echo "two-hosts: run through netns-avahi.sh run b $0 ..." >&2
    exit 2
fi
if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
    echo "two-hosts: cannot create PID namespaces here (needs root); skipping the two-host application test" >&2
    exit $SKIP
fi

make_home() {
    local home="$1"
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
    chmod 700 "$home/runtime"
}

home_a="$LUMETRA_NETNS_STATE/a/home"
home_b="$LUMETRA_NETNS_STATE/b/home"
make_home "$home_a"
make_home "$home_b"

home_env() {
    echo HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" \
        XDG_RUNTIME_DIR="$1/runtime"
}

# Our own child, not yet waited for: its PID cannot be taken by another process
# before it is waited for. A zombie counts as gone.
running() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    stat="${stat##*) }"
    [ "${stat%% *}" != Z ]
}

pid_a=""
stop_host_a() {
    [ -n "$pid_a" ] || return 0
    # unshare itself ignores SIGTERM while it waits: the application, its child, is
    # asked to quit directly (by PID, as its parent lists it).
    local children
    children="$(cat "/proc/$pid_a/task/$pid_a/children" 2>/dev/null)"
    # shellcheck disable=SC2086 # one PID per word
    [ -n "$children" ] && kill -TERM $children 2>/dev/null
    for _ in $(seq 100); do
        running "$pid_a" || break
        sleep 0.1
    done
    running "$pid_a" && kill -KILL "$pid_a" 2>/dev/null
    wait "$pid_a" 2>/dev/null
    pid_a=""
}
trap 'stop_host_a; exit 130' INT
trap 'stop_host_a; exit 143' TERM
trap 'stop_host_a; exit 129' HUP

# Host a: the application as a user starts it. SIGTERM quits it through its ordinary
# path; should the unshare in front of it die first, it is sent SIGTERM as well.
# shellcheck disable=SC2046 # home_env's words are meant to split
"$LUMETRA_NETNS_SCRIPT" exec "$LUMETRA_NETNS_STATE" a \
    unshare --pid --fork --mount-proc --kill-child=SIGTERM \
    env -u DBUS_SESSION_BUS_ADDRESS $(home_env "$home_a") QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=0 "$app" </dev/null >"$home_a/lumetra.out" 2>&1 &
pid_a=$!

rc=0
# shellcheck disable=SC2046
env -u DBUS_SESSION_BUS_ADDRESS $(home_env "$home_b") LUMETRA_HOST_A_HOME="$home_a" QT_QPA_PLATFORM=offscreen \
    unshare --pid --fork --mount-proc --kill-child=SIGTERM "$test" || rc=$?

stop_host_a
if [ "$rc" -ne 0 ] && [ "$rc" -ne $SKIP ]; then
    echo "two-hosts: host a's output:" >&2
    tail -n 40 "$home_a/lumetra.out" >&2
fi
exit $rc
