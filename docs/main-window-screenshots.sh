#!/bin/bash
# Takes the main-window screenshots in docs/: the built application just after its
# launch on an Xvfb display, alone and with the message window over it (the server
# tab announces its server).
#
#   docs/main-window-screenshots.sh <build-dir> <output-dir>
#
# Runs in network and PID namespaces of its own: loopback only, with a default route
# on it so that the reachability watch reports the network and the server tab starts
# its server; the application's clean-up of tools reaches nothing outside. No window
# manager runs, so the window has no frame. Needs root, Xvfb and ImageMagick.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath "$2")
if [[ "${LUMETRA_IN_NAMESPACE:-}" != 1 ]]; then
    LUMETRA_IN_NAMESPACE=1 exec unshare --net --pid --fork --mount-proc "$0" "$@"
fi

ip link set lo up
ip route add default dev lo
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
mkdir -p "$XDG_CONFIG_HOME/Lumetra" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\nserverPort=5201\n' > "$XDG_CONFIG_HOME/Lumetra/Lumetra.conf"

# LUMETRA_SCREEN=1024x600 takes the pictures on a screen of that size; their files then
# end in "-1024x600". LUMETRA_DISPLAY picks another display number when :97 is taken.
screen=${LUMETRA_SCREEN:-1280x900}
suffix=""
[[ -n "${LUMETRA_SCREEN:-}" ]] && suffix="-$screen"
display=${LUMETRA_DISPLAY:-:97}
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
sleep 1
export DISPLAY=$display QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0
"$build/bin/lumetra" >"$work/lumetra.log" 2>&1 &
app=$!

# The server starts half a second after the network is reported; its message window
# fades in over 0.5 s and closes by itself a few seconds later.
sleep 2
import -window root "$work/message.png"
sleep 4
import -window root "$work/main.png"
kill -TERM $app
wait $app

# Cut the black screen around the window away.
convert "$work/main.png" -trim +repage "$out/main-window$suffix.png"
convert "$work/message.png" -trim +repage "$out/message-window$suffix.png"
