#!/bin/sh
# Cross-compiles the grid layer with its Windows serial port and SetupAPI port
# discovery (MinGW-w64) and links a small program that starts and stops the
# runtime, so the Windows files keep compiling without a Windows machine.
# Not part of `make test`: it installs the cross compiler on first use.
set -eu
cd "$(dirname "$0")/../.."
CXX=x86_64-w64-mingw32-g++-posix
if ! command -v "$CXX" >/dev/null 2>&1; then
    [ "$(id -u)" = 0 ] && SUDO= || SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends g++-mingw-w64-x86-64-posix
fi
OUT=${WINDOWS_CHECK_DIR:-build-windows-check}
mkdir -p "$OUT"
for source in GridDevice GridPortList GridProtocol MonomeRuntime UsbSerialNumber WindowsSerialPort WindowsGridPorts; do
    "$CXX" -std=c++20 -O1 -Wall -Wextra -Werror -Igrid -c "grid/$source.cpp" -o "$OUT/$source.o"
done
"$CXX" -std=c++20 -Wall -Wextra -Werror -Igrid -c tools/windows-check/StartStop.cpp -o "$OUT/StartStop.o"
"$CXX" -static -o "$OUT/grid-start-stop.exe" "$OUT"/*.o -lsetupapi -ladvapi32
echo "Windows grid layer: compiled and linked $OUT/grid-start-stop.exe"
