#!/bin/sh
# Makes a 32-bit, headless Wine prefix at $1 (once; later calls return at once).
set -eu
prefix=$1
stamp="$prefix/.pagorin-ready"
[ -f "$stamp" ] && exit 0

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
wineboot -i >/dev/null 2>&1 || true
# The null graphics driver: real windows, dialogs and message queues, no X.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
# Wine's own camera source is not ours to test, and listing it loads comctl32
# and uxtheme into the scanning process, where uxtheme now and then faults at
# process exit. Wine's Source Manager then finds only our virtual scanner.
rm -f "$prefix/drive_c/windows/twain_32/gphoto2.ds"
[ -d "$prefix/drive_c/windows" ] || { echo "make-wineprefix: no Windows folder in $prefix" >&2; exit 1; }
touch "$stamp"
