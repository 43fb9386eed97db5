#!/bin/sh
# One quick pass of the benchmark's whole acquisitions: a page of every kind
# and format at 75 dpi, no appends, in a folder laid out as
# bench/run-wine-bench.sh lays it out (the timing proxy as ImvaraA.dll, the
# real library in real\). The program ends with a failure when a page was
# not saved or its calls could not be taken apart.
#
#   acquire_smoke.sh <wine-run> <bin folder> <scratch folder>
set -eu
wine_run=$1 bin=$2 work=$3
rm -rf "$work"
mkdir -p "$work/acquire/real"
cp "$bin/imvara_wine_bench.exe" "$bin/PagorinA.dll" "$bin/bench-proxy/ImvaraA.dll" "$work/acquire/"
cp "$bin/ImvaraA.dll" "$work/acquire/real/"
# Output goes to a file: Wine's background processes may keep it open.
status=0
PAGORIN_TWAIN=b "$wine_run" "$work/acquire/imvara_wine_bench.exe" acquire "Z:$work" 1 appends=0 \
    dpi=75 >"$work/figures.txt" 2>&1 </dev/null || status=$?
cat "$work/figures.txt"
[ "$status" -eq 0 ] || { echo "the benchmark ended with $status"; exit 1; }
# Every table was printed to its end.
grep -q "^Ratios, the scanner's colour page" "$work/figures.txt" ||
    { echo "no ratios were printed"; exit 1; }
