#!/bin/sh
# The worker's cost under Wine: builds the x64 library, its worker and the
# benchmark, then runs it in bin-bridge/x64 (the library with the worker in
# its x86 folder) through Wine's own Source Manager and the virtual scanner.
# It prints figures; it is no test.
#
#   bench/run-bridge-bench.sh <x64 build folder> [runs]   (default 7 runs)
set -eu
build=$(cd "$1" && pwd)
runs=${2:-7}
# The worker is a 32-bit program.
. "$(dirname "$0")/emulation-note.sh"
cmake --build "$build" --target bridge_bench bridge_layout install_virtual_scanner wineprefix >/dev/null
bin="$(dirname "$build")/bin-bridge/x64"
work="$bin/bench-run"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
emulation_note x86
PAGORIN_TWAIN=b "$build/wine-run" "$bin/bridge_bench.exe" "$runs"
emulation_note x86
cd "$bin"
rm -rf "$work"
