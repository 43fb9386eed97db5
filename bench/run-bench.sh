#!/bin/sh
# Builds and runs the image library's benchmark natively.
#
#   bench/run-bench.sh <build folder> [bench arguments]
set -eu
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 >/dev/null
exec "$build/imvara_bench" "$@"
