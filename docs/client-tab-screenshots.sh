#!/bin/bash
# Takes the client tab screenshots in docs/: a real 10-second test of the built
# application against a local iperf3 server, on an Xvfb display.
#
#   docs/client-tab-screenshots.sh <build-dir> <output-dir> [stage]
#
# LUMETRA_SCREEN=1024x600 takes them on a screen of that size (default 1280x800); the
# files then end in "-1024x600".
#
# Everything runs in network and PID namespaces of its own (loopback only), so the
# application's server, its service advertising and its clean-up of tools reach
# nothing outside. Needs root, Xvfb, xdotool and ImageMagick's import.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath "$2")
if [[ "${LUMETRA_IN_NAMESPACE:-}" != 1 ]]; then
    LUMETRA_IN_NAMESPACE=1 exec unshare --net --pid --fork --mount-proc "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/Lumetra" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$XDG_CONFIG_HOME/Lumetra/Lumetra.conf" <<CONF
[General]
clientToServerIpAddress=127.0.0.1
clientToServerPort=5301
serverPort=5302
testDuration=10
statsInterval=1
testType=0
transfer_Direction=0
bandwidthformat=0
graphMaxSpeed=100
audioAlert=0
CONF

screen=${LUMETRA_SCREEN:-1280x800}
suffix=""
[[ "$screen" != 1280x800 ]] && suffix="-$screen"
# LUMETRA_DISPLAY picks another display number when :77 is taken.
display=${LUMETRA_DISPLAY:-:77}
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
export DISPLAY=$display
iperf3 -s -B 127.0.0.1 -p 5301 >/dev/null 2>&1 &
sleep 1
# No system bus: nothing is advertised.
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus QT_QPA_PLATFORM=xcb "$build/bin/lumetra" >"$work/app.log" 2>&1 &
window=""
for _ in $(seq 50); do
    window=$(xdotool search --onlyvisible --name '^Lumetra$' 2>/dev/null | head -1) && [[ -n "$window" ]] && break
    sleep 0.2
done
# The window opens at its default size, which is this whole screen.
xdotool windowmove "$window" 0 0
sleep 1.5

shot() { import -window root "$out/${1%.png}$suffix.png"; }
# Positions inside the window, from the layout of the client tab at each size.
header_default="770 131"
run_default="360 448"
[[ "$screen" == 1024x600 ]] && header_default="700 162" && run_default="465 275"
run_button=(${LUMETRA_RUN_BUTTON:-$run_default})
table_header=(${LUMETRA_TABLE_HEADER:-$header_default})

if [[ "${3:-}" == idle ]]; then
    shot client-tab-idle.png
    exit 0
fi
xdotool mousemove "${run_button[@]}" click 1
sleep 5
xdotool mousemove "${table_header[@]}" click 3
sleep 0.7
shot client-tab-running.png
xdotool key Escape
sleep 7.5
shot client-tab-finished.png
