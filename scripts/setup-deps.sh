#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Lumetra need,
# only those that are missing, and runs the configure and build steps so that a
# failure names the step and, where it can be told, the missing Debian package.
# Sourced by run.sh and test.sh.
set -euo pipefail

LUMETRA_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
    libspdlog-dev libfmt-dev libnl-genl-3-dev libavahi-client-dev libdbus-1-dev libsqlite3-dev
    iperf3 avahi-daemon dbus espeak-ng iproute2
    fonts-dejavu-core
    # Tests: localedef and the locale sources, to check number texts under a locale
    # whose decimal point is not one byte.
    locales
    # The accessibility test drives the real window from outside over AT-SPI, on an
    # Xvfb display, with a session bus and the AT-SPI registry of its own.
    xvfb python3-pyatspi at-spi2-core dbus-daemon
    # The start-up benchmark watches the X server for the window's MapNotify.
    libxcb1-dev
    # The latency tests compare the prober's round trips with ping's, run alongside.
    iputils-ping
)

# The checks that test.sh runs after the tests: the formatting of the sources and
# clang-tidy (version 14, as on Debian 12, for which .clang-format and .clang-tidy are made).
# shellcheck disable=SC2034 # test.sh adds it to LUMETRA_PACKAGES
LUMETRA_CHECK_PACKAGES=(clang-format clang-tidy)

# What CMake (or pkg-config) looks for, and the Debian package that provides it.
declare -A LUMETRA_PROVIDERS=(
    [Qt6]=qt6-base-dev [Qt6Core]=qt6-base-dev [Qt6Gui]=qt6-base-dev [Qt6Widgets]=qt6-base-dev
    [Qt6Network]=qt6-base-dev [Qt6Test]=qt6-base-dev [Qt6DBus]=qt6-base-dev [Qt6Concurrent]=qt6-base-dev
    [Qt6CoreTools]=qt6-base-dev-tools [Qt6GuiTools]=qt6-base-dev-tools [Qt6WidgetsTools]=qt6-base-dev-tools
    [Qt6DBusTools]=qt6-base-dev-tools
    [Qt6Charts]=qt6-charts-dev
    [Qt6Svg]=qt6-svg-dev
    [Qt6OpenGL]=libqt6opengl6-dev [Qt6OpenGLWidgets]=libqt6opengl6-dev
    [OpenGL]=libgl-dev [WrapOpenGL]=libgl-dev
    [XKB]=libxkbcommon-dev
    [spdlog]=libspdlog-dev [fmt]=libfmt-dev
    [PkgConfig]=pkg-config
    [libnl-genl-3.0]=libnl-genl-3-dev [libnl-3.0]=libnl-3-dev
    [avahi-client]=libavahi-client-dev [avahi-common]=libavahi-client-dev
    [sqlite3]=libsqlite3-dev [SQLITE3]=libsqlite3-dev [dbus-1]=libdbus-1-dev [DBUS]=libdbus-1-dev
    [xcb]=libxcb1-dev
)

lumetra_say() {
    printf '\nLumetra: %s\n' "$*" >&2
}

lumetra_join() {
    local IFS=,
    local joined="$*"
    echo "${joined//,/, }"
}

lumetra_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The packages of the list that are not installed, one per line.
lumetra_missing_packages() {
    local pkg
    for pkg in "${LUMETRA_PACKAGES[@]}"; do
        lumetra_installed "$pkg" || echo "$pkg"
    done
}

lumetra_install_deps() {
    local missing
    mapfile -t missing < <(lumetra_missing_packages)
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            lumetra_say "the install step failed: these Debian packages are missing and installing them needs root," \
                "but sudo is not installed: ${missing[*]}"
            lumetra_say "as root, run: apt-get install --no-install-recommends ${missing[*]}"
            return 1
        fi
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    local log status=0
    log=$(mktemp "${TMPDIR:-/tmp}/lumetra-apt.XXXXXX")
    "${sudo[@]}" apt-get update 2>&1 | tee "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        lumetra_say "the install step failed: 'apt-get update' ended with status $status" \
            "(no network, or a broken APT source?); its output is in $log"
        return "$status"
    fi
    # iperf3's package asks whether to start a system-wide daemon; we never want one.
    echo "iperf3 iperf3/start_daemon boolean false" | "${sudo[@]}" debconf-set-selections 2>/dev/null || true
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" 2>&1 | tee "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        local unknown
        unknown=$(grep -oE "Unable to locate package [^ ]+|Package '[^']+' has no installation candidate" "$log" \
            | sed -E "s/Unable to locate package //; s/Package '([^']+)'.*/\1/" | sort -u | tr '\n' ' ' || true)
        lumetra_say "the install step failed: 'apt-get install' ended with status $status; its output is in $log"
        if [ -n "$unknown" ]; then
            lumetra_say "not available from the APT sources of this machine: $unknown(Lumetra needs Debian 12 or newer)"
        fi
        lumetra_say "the packages asked for: ${missing[*]}"
        return "$status"
    fi
    mapfile -t missing < <(lumetra_missing_packages)
    if [ ${#missing[@]} -ne 0 ]; then
        lumetra_say "the install step failed: still not installed after apt-get: ${missing[*]}"
        return 1
    fi
    rm -f "$log"
}

# Names the Debian packages behind a failed configure, from CMake's output.
lumetra_explain_configure_failure() {
    local log=$1
    # CMake wraps its messages: read the output as one line.
    local text
    text=$(tr '\n' ' ' <"$log" | tr -s ' ')
    local wanted=() name
    while IFS= read -r name; do
        [ -n "$name" ] && wanted+=("$name")
    done < <(
        {
            grep -oE 'Could not find a package configuration file provided by "[^"]+"' <<<"$text" \
                | sed -E 's/.*"([^"]+)"/\1/' || true
            grep -oE 'because dependency [A-Za-z0-9_]+ could not be found' <<<"$text" | awk '{print $3}' || true
            grep -oE 'Failed to find required Qt component "[A-Za-z0-9_]+"' <<<"$text" | sed -E 's/.*"([^"]+)"/Qt6\1/' || true
            # Required modules only: an optional one's "-- Could NOT find" is no failure.
            grep -E '^ +Could NOT find [A-Za-z0-9_]+' "$log" | awk '{print $4}' || true
            grep -oE "Package '[^']+', required by '[^']+', not found" <<<"$text" | sed -E "s/Package '([^']+)'.*/\1/" || true
            grep -oE "No package '[^']+' found" <<<"$text" | sed -E "s/No package '([^']+)'.*/\1/" || true
        } | awk '!seen[$0]++' || true
    )
    grep -qE 'No CMAKE_CXX_COMPILER could be found' <<<"$text" && wanted+=("C++ compiler")
    grep -qE 'unable to find a build program corresponding to "Ninja"' <<<"$text" && wanted+=("Ninja")
    grep -qE 'CMake [0-9.]+ or higher is required' <<<"$text" && wanted+=("newer CMake")
    # CMakePresets.json needs CMake 3.25 (presets of version 6); an older one cannot read it.
    grep -qE 'Unrecognized "version" field' <<<"$text" && wanted+=("newer CMake")

    local missing=() present=() unknown=() pkg
    for name in "${wanted[@]}"; do
        if [ "$name" = "newer CMake" ] && command -v cmake >/dev/null 2>&1; then
            lumetra_say "this $(cmake --version | head -n1) is too old: Lumetra needs CMake 3.25 or newer" \
                "(Debian 12's cmake package)"
            continue
        fi
        case "$name" in
        "C++ compiler") pkg=g++ ;;
        Ninja) pkg=ninja-build ;;
        "newer CMake") pkg=cmake ;;
        *) pkg=${LUMETRA_PROVIDERS[$name]:-} ;;
        esac
        if [ -z "$pkg" ]; then
            unknown+=("$name")
        elif lumetra_installed "$pkg"; then
            present+=("$name ($pkg)")
        else
            missing+=("$pkg (for $name)")
        fi
    done
    # A package of the list that went missing since the install step.
    local listed
    while IFS= read -r listed; do
        [[ " ${missing[*]} " == *" $listed "* ]] || missing+=("$listed")
    done < <(lumetra_missing_packages)

    if [ ${#missing[@]} -ne 0 ]; then
        local names=()
        for pkg in "${missing[@]}"; do names+=("${pkg%% *}"); done
        lumetra_say "missing Debian package(s): $(lumetra_join "${missing[@]}")"
        lumetra_say "install them with: sudo apt-get install --no-install-recommends" \
            "$(printf '%s\n' "${names[@]}" | sort -u | tr '\n' ' ')"
    fi
    # Qt names the package that needed the missing one too; that one is not the cause.
    if [ ${#present[@]} -ne 0 ] && [ ${#missing[@]} -eq 0 ]; then
        lumetra_say "CMake could not use $(lumetra_join "${present[@]}") although installed (a broken installation," \
            "or CMAKE_PREFIX_PATH / a *_DIR setting pointing elsewhere?)"
    fi
    if [ ${#unknown[@]} -ne 0 ]; then
        lumetra_say "CMake could not find: $(lumetra_join "${unknown[@]}") (no Debian package known for it here)"
    fi
    if [ ${#wanted[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ]; then
        lumetra_say "no missing package could be told from CMake's output; its first error:"
        grep -m1 -A4 'CMake Error' "$log" >&2 || true
    fi
    return 0
}

# lumetra_configure <preset> <build dir> [<cmake arguments...>]
# Configures with a configure preset of CMakePresets.json; <build dir> is the preset's
# binaryDir, where the log is kept.
lumetra_configure() {
    local preset=$1 dir=$2
    shift 2
    if ! command -v cmake >/dev/null 2>&1; then
        lumetra_say "the configure step failed: cmake is not installed (Debian package: cmake)"
        return 1
    fi
    mkdir -p "$dir"
    local log="$dir/configure.log" status=0
    cmake --preset "$preset" "$@" 2>&1 | tee "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        lumetra_say "the configure step failed (cmake --preset $preset ended with status $status)."
        lumetra_explain_configure_failure "$log"
        lumetra_say "CMake's whole output is in $log"
        return "$status"
    fi
}

# lumetra_build <preset> <build dir> [<cmake --build arguments...>]
# Builds with a build preset; <build dir> is its configure preset's binaryDir.
lumetra_build() {
    local preset=$1 dir=$2
    shift 2
    local log="$dir/build.log" status=0
    cmake --build --preset "$preset" "$@" 2>&1 | tee "$log" || status=$?
    if [ "$status" -ne 0 ]; then
        lumetra_say "the build step failed (cmake --build --preset $preset ended with status $status)."
        local failed error
        failed=$(grep -m1 '^FAILED: ' "$log" || true)
        error=$(grep -m1 -E ': (fatal )?error: |undefined reference to |collect2: error' "$log" || true)
        [ -n "$failed" ] && lumetra_say "first failed target: ${failed#FAILED: }"
        [ -n "$error" ] && lumetra_say "first error: $error"
        if grep -qE 'Killed signal terminated program|internal compiler error: Killed' "$log"; then
            lumetra_say "the compiler was killed, most likely for lack of memory: build with fewer jobs" \
                "(cmake --build $dir --parallel 2)"
        fi
        if grep -qE 'fatal error: .*: No such file or directory' "$log"; then
            local missing
            missing=$(lumetra_missing_packages | tr '\n' ' ')
            if [ -n "$missing" ]; then
                lumetra_say "a header is missing; Debian packages of the list not installed: $missing"
            else
                lumetra_say "a header is missing although every listed package is installed"
            fi
        fi
        lumetra_say "the whole build output is in $log"
        return "$status"
    fi
}
