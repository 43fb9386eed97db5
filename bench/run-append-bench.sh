#!/bin/sh
# Builds the append benchmark and runs it in the build's Wine prefix, on a
# scratch folder of the host (a page each time to 500 pages, A4 300 dpi).
#
#   bench/run-append-bench.sh <build folder> [samples] [bilevel|gray]
set -eu
build=$(cd "$1" && pwd)
shift
cmake --build "$build" --target imvara_append_bench >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/wine-run" "$build/bin/imvara_append_bench.exe" "Z:$scratch" "$@"
