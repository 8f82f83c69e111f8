#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run on a warm machine: packages already present are skipped, and
# `apt-get update` only runs when something is missing.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config git
juce-modules-source
libasound2-dev libfreetype-dev libfontconfig1-dev
libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev libxrender-dev
libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
liblua5.4-dev nlohmann-json3-dev libwebsocketpp-dev libasio-dev
libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth xdotool lame
clang libclang-rt-14-dev
nodejs npm chromium
"

missing=""
for p in $PACKAGES; do
    if ! dpkg -s "$p" >/dev/null 2>&1; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

# Node.js and npm may come from outside Debian's archive on some machines; a
# working `node` and `npm` on PATH is just as good.
filtered=""
for p in $missing; do
    case "$p" in
        nodejs) command -v node >/dev/null 2>&1 && continue ;;
        npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    filtered="$filtered $p"
done
[ -z "$filtered" ] && exit 0

echo "Installing:$filtered"
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $filtered
