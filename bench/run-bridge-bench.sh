#!/bin/sh
# The worker's cost under Wine, through Wine's own Source Manager and the
# virtual scanner. It prints figures; it is no test.
#
#   bench/run-bridge-bench.sh <x64 build folder> [runs] [rounds]
#                                         (default 7 runs a program, 3 rounds)
#
# The x64 build folder is <build>/x64 of an x86 build. Where the x64 build's
# prefix runs 32-bit programs too (the x64 build says so: wine-run-bridge
# exists), it times, in the worker's own 64-bit prefix:
#   1. the x86 library scanning directly (bin/x86/bridge_bench.exe), the
#      reference for the worker;
#   2. the x64 library with the x86 worker of the kit (bin-bridge/x64),
#      which then scans through the worker alone.
# The two run at once and take turns, batch by batch (bridge_bench's turns),
# so that each batch through the worker is next to a direct one in time and
# meets the same load: this machine's other work makes a page's time swing
# by half or more over seconds. Besides each round's ratio of medians, all
# rounds' batches are pooled into one median each way. And always, in the
# x64 build's prefix,
#   3. the x64 library with the x64 stand-in worker against the x64 library
#      scanning directly (bin-bridge/x64-standin).
# Each figure says whether it ran under a user-mode emulator (32-bit code on
# a machine that runs it only so) or natively.
set -eu
build=$(cd "$1" && pwd)
runs=${2:-7}
rounds=${3:-3}
top=$(dirname "$build")
cmake --build "$build" --target bridge_bench bridge_layout install_virtual_scanner wineprefix >/dev/null

# 32-bit code runs natively unless it goes through the user-mode emulator.
. "$(dirname "$0")/emulation-note.sh"
x86_way="natively"
if bash "$emulation_probe" emulated; then
  x86_way="under emulation"
fi
emulation_note x86

# The programs write their pages into a folder of their own in memory
# (/dev/shm) where there is one: on this machine's disk a batch that comes
# while earlier pages are still being written out runs twice as slowly, at
# random, and that swing drowns what the worker costs.
run_in() {  # <folder> <wine-run> <program> [turns]
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=$(mktemp -d /dev/shm/pagorin-bridge-bench.XXXXXX)
  else
    work="$1/bench-run"
    rm -rf "$work"
    mkdir -p "$work"
  fi
  (cd "$work" && PAGORIN_TWAIN=b "$2" "$3" "$runs" ${4:+"$4"})
  rm -rf "$work"
}

median_of() {  # <what> <output>: the median printed on the line of <what>
  printf '%s\n' "$2" | awk -v what="$1" 'index($0, what) { for (i = 1; i <= NF; i++) if ($i == "median") { print $(i + 1); exit } }'
}

each_of() {  # <what> <output>: every value printed for <what>, one a line
  printf '%s\n' "$2" | awk -v what="each $1:" 'index($0, what) { for (i = 5; i <= NF; i++) print $i; exit }'
}

stats_of() {  # <file of values>: median, min, max and count
  sort -n "$1" | awk '{ v[NR] = $1 }
    END { printf "%.2f %.2f %.2f %d\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR], NR }'
}

if [ -x "$build/wine-run-bridge" ]; then
  cmake --build "$(dirname "$build")" --target bridge_bench >/dev/null
  # The two take turns, batch by batch, in each round; each round's page
  # medians make one ratio, and the ratios' median, min and max are printed
  # at the end.
  ratios_bmp=""
  ratios_png=""
  outputs=$(mktemp -d)
  round=1
  while [ "$round" -le "$rounds" ]; do
    echo "== round $round of $rounds"
    turns="pagorin-bridge-bench-$$-$round"
    run_in "$top/bin/x86" "$build/wine-run-bridge" "$top/bin/x86/bridge_bench.exe" "$turns" \
      >"$outputs/x86" 2>&1 &
    direct_job=$!
    run_in "$top/bin-bridge/x64" "$build/wine-run-bridge" "$top/bin-bridge/x64/bridge_bench.exe" \
      "$turns" >"$outputs/real" 2>&1 &
    real_job=$!
    wait "$direct_job" "$real_job"
    x86=$(cat "$outputs/x86")
    real=$(cat "$outputs/real")
    echo "== 1. x86 library scanning directly (32-bit code $x86_way)"
    printf '%s\n' "$x86"
    echo "== 2. x64 library with the x86 worker (the worker $x86_way, the host natively)"
    printf '%s\n' "$real"
    for format in bmp png; do
      each_of "page, $format, direct" "$x86" >>"$outputs/direct-$format"
      each_of "page, $format, worker" "$real" >>"$outputs/worker-$format"
      direct=$(median_of "page, $format, direct" "$x86")
      worker=$(median_of "page, $format, worker" "$real")
      ratio=$(awk -v d="$direct" -v w="$worker" 'BEGIN { printf "%.3f", w / d }')
      echo "  page through the x86 worker / x86 direct ($format): $ratio (medians)"
      if [ "$format" = bmp ]; then ratios_bmp="$ratios_bmp $ratio"; else ratios_png="$ratios_png $ratio"; fi
    done
    round=$((round + 1))
  done
  for format in bmp png; do
    if [ "$format" = bmp ]; then list=$ratios_bmp; else list=$ratios_png; fi
    printf '%s\n' $list | sort -n | awk -v f="$format" -v n="$rounds" '
      { v[NR] = $1 }
      END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "page through the x86 worker / x86 direct (%s), %d rounds: median %.3f (min %.3f, max %.3f)\n", f, n, m, v[1], v[NR] }'
  done
  # Every round's batches pooled: with the machine's load swinging, the
  # medians of many batches taken in turns are steadier than any round's.
  for format in bmp png; do
    set -- $(stats_of "$outputs/direct-$format") $(stats_of "$outputs/worker-$format")
    awk -v f="$format" -v dm="$1" -v dl="$2" -v dh="$3" -v n="$4" -v wm="$5" -v wl="$6" -v wh="$7" 'BEGIN {
      printf "page, %s, all %d batches of each pooled: x86 direct median %.2f ms (min %.2f, max %.2f), x86 worker median %.2f ms (min %.2f, max %.2f): worker / direct %.3f\n", f, n, dm, dl, dh, wm, wl, wh, wm / dm }'
  done
  rm -rf "$outputs"
  WINEPREFIX="$build/wineprefix-bridge" wineserver -k 2>/dev/null || true
fi
echo "== 3. x64 library with the x64 stand-in worker (natively)"
run_in "$top/bin-bridge/x64-standin" "$build/wine-run" "$top/bin-bridge/x64-standin/bridge_bench.exe"
emulation_note x86
