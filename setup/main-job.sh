#!/bin/bash
# The main job: with the virtual scanner installed in the build's Wine prefix,
# scan a duplex batch through Wine's own TWAIN Source Manager twice:
#   - into one multi-page PDF, every side at its place:  build/scans/batch.pdf
#   - into numbered JPEG files, fronts and backs apart:  build/scans/front001.jpg,
#     build/scans/back001.jpg, ...
# printing each page as it is saved.
set -euo pipefail
build=$(cd "$1" && pwd)
scans="$build/scans"
trap 'WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT

scan() {
  (cd "$scans" && PAGORIN_TWAIN=b "$build/wine-run" "$build/bin/pagorin-scan.exe" \
     --source "Pagorin Virtual Scanner" --duplex on --pixel-type RGB --resolution 150 \
     --paper A4 "$@")
}

rm -rf "$scans"
mkdir -p "$scans"
echo "== The sources Wine's Source Manager offers"
PAGORIN_TWAIN=b "$build/wine-run" "$build/bin/pagorin-scan.exe" --list
echo
echo "== A duplex batch into one PDF, every side at its place"
scan --save-mode multipage --format pdf --output batch.pdf
echo
echo "== The same batch into numbered JPEG files, fronts and backs apart"
scan --save-mode from-one --format jpeg --quality 85 --output "front###.jpg;back###.jpg"
echo
echo "== Files in $scans"
ls -l "$scans"
