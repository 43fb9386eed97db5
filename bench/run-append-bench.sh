#!/bin/sh
# Builds the append benchmark and runs it in the build's Wine prefix, on a
# scratch folder of the host (a page each time to 500 pages, A4 300 dpi).
#
#   bench/run-append-bench.sh <build folder> [samples] [bilevel|gray]
set -eu
build=$(cd "$1" && pwd)
shift
cmake --build "$build" --target imvara_append_bench >/dev/null
case "$build" in
    */x64) arch=x64 bin="$(dirname "$build")/bin/x64" ;;
    *) arch=x86 bin="$build/bin/x86" ;;
esac
. "$(dirname "$0")/emulation-note.sh"
emulation_note "$arch"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/wine-run" "$bin/imvara_append_bench.exe" "Z:$scratch" "$@"
emulation_note "$arch"
