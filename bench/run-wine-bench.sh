#!/bin/sh
# The image library's benchmark where it runs: builds ImvaraA.dll and the
# benchmark program in a build folder, measures Debian's native tools on the
# same page, then runs the program under Wine in the build's prefix. It
# prints figures; it is no test.
#
#   bench/run-wine-bench.sh <build folder> [runs] [appends=0]   (default 5 runs)
set -eu
build=$(cd "$1" && pwd)
runs=${2:-5}
work="$build/wine-bench"
cmake --build "$build" --target ImvaraA imvara_wine_bench wineprefix >/dev/null
rm -rf "$work"
mkdir -p "$work"
# The x86 build is <build>, its x64 twin <build>/x64; both put their programs
# in <build>/bin/<arch>.
# The codecs' tools are cross-built in the x86 build's codecs folder, one
# prefix per architecture.
case "$build" in
    */x64) bin="$(dirname "$build")/bin/x64" tools="$(dirname "$build")/codecs/prefix-x64/bin" ;;
    *) bin="$build/bin/x86" tools="$build/codecs/prefix/bin" ;;
esac
cp "$bin/imvara_wine_bench.exe" "$bin/ImvaraA.dll" "$work/"
for tool in cjpeg.exe tiffcp.exe; do
    if [ -f "$tools/$tool" ]; then cp "$tools/$tool" "$work/"; fi
done
"$build/wine-run" "$work/imvara_wine_bench.exe" inputs "Z:$work"

# Debian's native tools on the same page: median elapsed milliseconds.
native=$(python3 - "$work" "$runs" <<'PY'
import statistics, subprocess, sys, time, os
work, runs = sys.argv[1], int(sys.argv[2])
def timed(args, out):
    times = []
    for _ in range(runs):
        with open(out, "wb") as sink:
            start = time.perf_counter()
            subprocess.run(args, stdout=sink, check=True)
            times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)
ppm, tif = os.path.join(work, "page.ppm"), os.path.join(work, "page.tif")
cjpeg = timed(["cjpeg", "-quality", "85", ppm], os.path.join(work, "native.jpg"))
tiffcp = timed(["tiffcp", "-c", "zip", tif, os.path.join(work, "native.tif")], os.devnull)
pnmtopng = timed(["pnmtopng", ppm], os.path.join(work, "native.png"))
size = os.path.getsize(os.path.join(work, "native.png"))
print(f"cjpeg={cjpeg:.1f} tiffcp={tiffcp:.1f} pnmtopng={pnmtopng:.1f} pnmtopng_bytes={size}")
PY
)
echo "Build folder: $build"
# shellcheck disable=SC2086
"$build/wine-run" "$work/imvara_wine_bench.exe" run "Z:$work" "$runs" $native "${3:-}"
