#!/bin/sh
# Makes a headless Wine prefix at $1 (once; later calls return at once):
# 32-bit (win32, the default) for the x86 build, 64-bit (win64) for the x64
# build. A win64 prefix runs 64-bit programs with Wine's 64-bit loader, and
# 32-bit ones too where the machine can execute them.
#
#   setup/make-wineprefix.sh <prefix> [win32|win64]
set -eu
prefix=$1
arch=${2:-win32}
stamp="$prefix/.pagorin-ready"
[ -f "$stamp" ] && exit 0

case "$arch" in
  win32) wine=wine ;;
  win64)
    wine=/usr/lib/wine/wine64
    export WINELOADER="$wine" ;;
  *) echo "make-wineprefix: unknown architecture $arch (win32 or win64)" >&2; exit 2 ;;
esac
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
"$wine" wineboot -i >/dev/null 2>&1 || true
# The null graphics driver: real windows, dialogs and message queues, no X.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
# Wine's own camera source is not ours to test, and listing it loads comctl32
# and uxtheme into the scanning process, where uxtheme now and then faults at
# process exit. Wine's Source Managers then find only our virtual scanner
# (twain_32 holds the 32-bit sources, twain_64 the 64-bit ones of a win64
# prefix).
rm -f "$prefix/drive_c/windows/twain_32/gphoto2.ds" "$prefix/drive_c/windows/twain_64/gphoto2.ds"
[ -d "$prefix/drive_c/windows" ] || { echo "make-wineprefix: no Windows folder in $prefix" >&2; exit 1; }
touch "$stamp"
