#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Lumetra need,
# only those that are missing. Sourced by run.sh and test.sh.
set -euo pipefail

LUMETRA_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev
    libspdlog-dev libnl-genl-3-dev libavahi-client-dev
    iperf3 avahi-daemon dbus espeak-ng psmisc iproute2
    fonts-dejavu-core
)

lumetra_install_deps() {
    local missing=()
    local pkg
    for pkg in "${LUMETRA_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update
    # iperf3's package asks whether to start a system-wide daemon; we never want one.
    echo "iperf3 iperf3/start_daemon boolean false" | "${sudo[@]}" debconf-set-selections 2>/dev/null || true
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
