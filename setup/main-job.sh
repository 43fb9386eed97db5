#!/bin/bash
# The main job: connect to Wine's own Source Manager through PagorinA.dll,
# list the sources it finds and print the name tables.
set -euo pipefail
build=$1
trap 'WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null || true' EXIT
PAGORIN_TWAIN=b "$build/wine-run" "$build/bin/pagorin-list.exe"
