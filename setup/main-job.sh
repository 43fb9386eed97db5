#!/bin/bash
# The main job: with the virtual scanner installed in the build's Wine prefix,
# scan a duplex batch through Wine's own TWAIN Source Manager twice:
#   - into one multi-page PDF, every side at its place:  build/scans/batch.pdf
#   - into numbered JPEG files, fronts and backs apart:  build/scans/front001.jpg,
#     build/scans/back001.jpg, ...
# printing each page as it is saved.
#
#   setup/main-job.sh <build> [x86|x64]
#
# x86 (the default) runs build/bin/x86/pagorin-scan.exe in the x86 build's
# 32-bit prefix, x64 runs build/bin/x64/pagorin-scan.exe in the x64 build's
# 64-bit prefix (build/x64).
set -euo pipefail
build=$(cd "$1" && pwd)
arch=${2:-x86}
case "$arch" in
  x86) tree="$build" ;;
  x64) tree="$build/x64" ;;
  *) echo "usage: $0 <build> [x86|x64]" >&2; exit 2 ;;
esac
scan_exe="$build/bin/$arch/pagorin-scan.exe"
scans="$build/scans"
trap 'WINEPREFIX="$tree/wineprefix" wineserver -k 2>/dev/null || true' EXIT

scan() {
  (cd "$scans" && PAGORIN_TWAIN=b "$tree/wine-run" "$scan_exe" \
     --source "Pagorin Virtual Scanner" --duplex on --pixel-type RGB --resolution 150 \
     --paper A4 "$@")
}

rm -rf "$scans"
mkdir -p "$scans"
echo "== Scanning with the $arch library ($scan_exe)"
[[ "$arch" == x86 ]] && bash "$(dirname "$0")/x86-emulator.sh" status
echo
echo "== The sources Wine's Source Manager offers"
PAGORIN_TWAIN=b "$tree/wine-run" "$scan_exe" --list
echo
echo "== A duplex batch into one PDF, every side at its place"
scan --save-mode multipage --format pdf --output batch.pdf
echo
echo "== The same batch into numbered JPEG files, fronts and backs apart"
scan --save-mode from-one --format jpeg --quality 85 --output "front###.jpg;back###.jpg"
echo
echo "== Files in $scans"
ls -l "$scans"
