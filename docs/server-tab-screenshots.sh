#!/bin/bash
# Takes the server tab screenshot in docs/: the built application on an Xvfb display,
# its server tab after a TCP and then a UDP test from a stock iperf3 client.
#
#   docs/server-tab-screenshots.sh <build-dir> <output-dir>
#
# Runs in network and PID namespaces of its own: loopback and one end of a veth pair with a
# documentation address (192.0.2.2) carrying the default route, so that the
# reachability watch reports the network and the server tab starts its server; the
# tests go to 127.0.0.1 and the application's clean-up of tools reaches nothing
# outside. No system bus, so nothing is advertised. No window manager runs, so the
# window has no frame. Needs root, Xvfb, xdotool and ImageMagick.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath "$2")
if [[ "${LUMETRA_IN_NAMESPACE:-}" != 1 ]]; then
    LUMETRA_IN_NAMESPACE=1 exec unshare --net --pid --fork --mount-proc "$0" "$@"
fi

ip link set lo up
ip link add eth0 type veth peer name eth1
ip addr add 192.0.2.2/24 dev eth0
ip link set eth0 up
ip link set eth1 up
ip route add default dev eth0
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
mkdir -p "$XDG_CONFIG_HOME/Lumetra" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\nserverPort=5201\n' > "$XDG_CONFIG_HOME/Lumetra/Lumetra.conf"

# LUMETRA_SCREEN=1024x600 takes the pictures on a screen of that size; their files then
# end in "-1024x600". LUMETRA_DISPLAY picks another display number when :96 is taken.
screen=${LUMETRA_SCREEN:-1280x800}
suffix=""
[[ -n "${LUMETRA_SCREEN:-}" ]] && suffix="-$screen"
display=${LUMETRA_DISPLAY:-:96}
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
sleep 1
export DISPLAY=$display QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
"$build/bin/lumetra" >"$work/lumetra.log" 2>&1 &
app=$!
window=""
for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name '^Lumetra$' 2>/dev/null | head -1) && [[ -n "$window" ]] && break
    sleep 0.2
done
xdotool windowmove "$window" 0 0
# The "Server" tab's title, inside the window at its default size.
server_tab=(${LUMETRA_SERVER_TAB:-99 22})
xdotool mousemove "${server_tab[@]}" click 1
# The server starts half a second after the network is reported.
sleep 3
iperf3 -c 127.0.0.1 -p 5201 -t 3 >"$work/tcp.log" 2>&1
sleep 1
iperf3 -c 127.0.0.1 -p 5201 -u -t 3 >"$work/udp.log" 2>&1
sleep 1.5
import -window root "$work/server.png"
kill -TERM $app
wait $app || true

convert "$work/server.png" -trim +repage "$out/server-tab$suffix.png"
