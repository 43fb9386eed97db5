#!/bin/bash
# Sets up whatever is missing on a Debian 12 machine (as root), builds, and
# runs either the main job or the whole test suite:
#   setup/run.sh main     build and scan with the virtual scanner
#   setup/run.sh test     build and run every test (ends with ctest's summary)
# Everything is quick when it is already in place.
set -euo pipefail

job=${1:-}
case "$job" in
  main|test) ;;
  *) echo "usage: $0 main|test" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PAGORIN_BUILD_DIR:-$root/build}

install_packages() {
  local missing=() package
  while read -r package; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done < "$root/setup/packages.txt"
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_all() {
  if [[ -x "$root/setup/build-codecs.sh" ]]; then
    "$root/setup/build-codecs.sh" "$build/codecs"
  fi
  if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
      -DPAGORIN_CROSS_PREFIX="$build/codecs/prefix" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  if [[ "$job" == main ]]; then
    # What the scan needs, without the test programs.
    cmake --build "$build" --target pagorin-scan install_virtual_scanner kit
  else
    cmake --build "$build"
  fi
}

install_packages
build_all

case "$job" in
  main)
    "$root/setup/main-job.sh" "$build"
    ;;
  test)
    ctest --test-dir "$build" --output-on-failure -j2
    ;;
esac
