#!/bin/sh
# The image library's benchmark where it runs: builds the DLLs, the virtual
# scanner and the benchmark program in a build folder, measures Debian's
# native tools on the same pages, then runs the program under Wine in the
# build's prefix: ImvaraA.dll called by ordinal, then blank-page detection
# against the same page's JPEG encode (in pairs), then whole
# acquisitions through PagorinA.dll with the virtual scanner behind Wine's
# own Source Manager, with the timing proxy in ImvaraA.dll's place. It
# prints figures; it is no test.
#
#   bench/run-wine-bench.sh <build folder> [runs] [appends=0] [direct-only|acquire-only]
#
# runs defaults to 5; appends=0 leaves out the appends to 500 pages.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
appends='' sections=both
for word in "$@"; do
    case "$word" in
        appends=*) appends=$word ;;
        direct-only) sections=direct ;;
        acquire-only) sections=acquire ;;
        *) echo "run-wine-bench: unknown word $word" >&2; exit 2 ;;
    esac
done
work="$build/wine-bench"
cmake --build "$build" --target ImvaraA PagorinA imvara_wine_bench imvara_timing_proxy \
    install_virtual_scanner wineprefix >/dev/null
rm -rf "$work"
mkdir -p "$work/acquire/real"
# The x86 build is <build>, its x64 twin <build>/x64; both put their programs
# in <build>/bin/<arch>.
case "$build" in
    */x64) arch=x64 bin="$(dirname "$build")/bin/x64" ;;
    *) arch=x86 bin="$build/bin/x86" ;;
esac
. "$(dirname "$0")/emulation-note.sh"
emulation_note "$arch"
# The direct part: the real library beside the program. The acquisitions:
# PagorinA.dll beside the program with the timing proxy as ImvaraA.dll and
# the real library in real\.
cp "$bin/imvara_wine_bench.exe" "$bin/ImvaraA.dll" "$work/"
cp "$bin/imvara_wine_bench.exe" "$bin/PagorinA.dll" "$work/acquire/"
cp "$bin/bench-proxy/ImvaraA.dll" "$work/acquire/"
cp "$bin/ImvaraA.dll" "$work/acquire/real/"
# The codecs' own tools, cross-built for this build's architecture.
codecs=$(sed -n 's/^PAGORIN_CROSS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
for tool in cjpeg.exe tiffcp.exe; do
    if [ -f "$codecs/bin/$tool" ]; then cp "$codecs/bin/$tool" "$work/"; fi
done
"$build/wine-run" "$work/imvara_wine_bench.exe" inputs "Z:$work"

# Debian's native tools on the same pages: median elapsed milliseconds, as
# name=value words (page.* is the program's page, scan.* the scanner's).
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
words = []
for stem, prefix in (("page", ""), ("scan", "scan_")):
    ppm, tif = os.path.join(work, stem + ".ppm"), os.path.join(work, stem + ".tif")
    png = os.path.join(work, "native.png")
    cjpeg = timed(["cjpeg", "-quality", "85", ppm], os.path.join(work, "native.jpg"))
    tiffcp = timed(["tiffcp", "-c", "zip", tif, os.path.join(work, "native.tif")], os.devnull)
    pnmtopng = timed(["pnmtopng", ppm], png)
    words += [f"{prefix}cjpeg={cjpeg:.1f}", f"{prefix}tiffcp={tiffcp:.1f}",
              f"{prefix}pnmtopng={pnmtopng:.1f}", f"{prefix}pnmtopng_bytes={os.path.getsize(png)}"]
print(" ".join(words))
PY
)
echo "Build folder: $build"
if [ "$sections" != acquire ]; then
    # shellcheck disable=SC2086
    "$build/wine-run" "$work/imvara_wine_bench.exe" run "Z:$work" "$runs" $native $appends
fi
if [ "$sections" != acquire ]; then
    # Blank-page detection against the same page's JPEG encode, in pairs.
    "$build/wine-run" "$work/imvara_wine_bench.exe" blank "Z:$work" "$((runs * 3))"
fi
if [ "$sections" != direct ]; then
    # shellcheck disable=SC2086
    PAGORIN_TWAIN=b "$build/wine-run" "$work/acquire/imvara_wine_bench.exe" acquire "Z:$work" \
        "$runs" $native $appends
fi
# The stacked pages are only the tools' input.
rm -f "$work/page4.ppm" "$work/scan4.ppm"
emulation_note "$arch"
