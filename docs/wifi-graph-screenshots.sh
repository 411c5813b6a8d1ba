#!/bin/bash
# Takes the Wi-Fi graph screenshots in docs/ (wifi-signal-roam.png, the detail pane, and
# wifi-graph-view.png, the standalone graph) from recorded samples, not a live link:
# the rates of a captured iperf3 run and link values that the real WlanInterface decodes
# from a replayed nl80211 conversation (tests/views/RecordedWiFiTest.h), fed through the
# real widgets on Qt's offscreen platform by the tst_WiFiGraph test. Nothing is sent
# anywhere.
#
#   docs/wifi-graph-screenshots.sh <build-dir> <output-dir>
set -euo pipefail
build=$(realpath "$1")
out=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target tst_WiFiGraph >/dev/null
HOME=$work QT_QPA_PLATFORM=offscreen LUMETRA_SCREENSHOT_DIR=$out \
    "$build/bin/tst_WiFiGraph" signalAxisAndRoamMarkOnTheLiveGraph standaloneGraphShowsSignalAndRoams
