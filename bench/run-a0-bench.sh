#!/bin/sh
# A page that native transfers cannot carry: the 32-bit library scans an A0
# colour page at 600 dpi (1.67 GB as a bitmap) from the virtual scanner in
# buffered memory mode into JPEG, TIFF LZW and PDF, each in a process of its
# own, and prints each file's time and the process's peak memory beside its
# memory before the scan; then reads each file back with Debian's tools
# (size, and sampled rows against the rows the scanner draws). It prints
# figures; it is no test.
#
#   bench/run-a0-bench.sh <x86 build folder> [formats]   (default "3 6 9")
set -eu
build=$(cd "$1" && pwd)
formats=${2:-3 6 9}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target a0_bench install_virtual_scanner wineprefix >/dev/null
work=$(mktemp -d /tmp/a0-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
for format in $formats; do
  rm -f "$work"/a0-1.*
  PAGORIN_TWAIN=b "$build/wine-run" "$build/bin/x86/a0_bench.exe" "Z:$(echo "$work" | tr / '\\\\')" "$format"
  file=$(ls "$work"/a0-1.* | head -n 1)
  python3 "$here/wine/a0_check.py" "$file" "$work/a0-rows.ppm" "$work/a0-rows.txt" 2>/dev/null
done
