#!/bin/bash
# Sets up whatever is missing on a Debian 12 machine (as root), builds, and
# runs either the main job or the whole test suite:
#   setup/run.sh main     build and scan with the virtual scanner
#   setup/run.sh test     build and run every test (ends with ctest's summary)
# Everything is quick when it is already in place.
#
# The build folder (build/) is the x86 build; it makes the x64 build in
# build/x64 as well (cmake/x64.cmake), and one CTest run covers both. The main
# job scans with the x86 library (PAGORIN_MAIN_ARCH=x64 chooses x64). Where
# the kernel cannot execute 32-bit programs, setup/x86-emulator.sh makes them
# run through a user-mode emulator first.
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

# The main job scans with the product, the x86 library, on every machine
# (where the kernel cannot execute 32-bit code, through the emulator that
# setup/x86-emulator.sh registers); PAGORIN_MAIN_ARCH=x64 scans with x64.
main_arch() {
  case "${PAGORIN_MAIN_ARCH:-x86}" in
    x86|x64) echo "${PAGORIN_MAIN_ARCH:-x86}" ;;
    *) echo "PAGORIN_MAIN_ARCH is x86 or x64, not $PAGORIN_MAIN_ARCH" >&2; return 1 ;;
  esac
}

build_all() {
  if [[ -x "$root/setup/build-codecs.sh" ]]; then
    "$root/setup/build-codecs.sh" "$build/codecs" x86
    "$root/setup/build-codecs.sh" "$build/codecs" x64
  fi
  if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
      -DPAGORIN_CROSS_PREFIX="$build/codecs/prefix" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  if [[ "$job" == main ]]; then
    # What the scan needs, without the test programs, for the architecture
    # that runs here.
    local scan_targets=(pagorin-scan install_virtual_scanner kit)
    if [[ "$arch" == x64 ]]; then
      cmake --build "$build" --target x64-configure
      cmake --build "$build/x64" --target "${scan_targets[@]}"
    else
      cmake --build "$build" --target "${scan_targets[@]}"
    fi
  else
    # Everything that builds is built and tested: a target that fails to
    # build leaves the rest of both architectures' builds going, its tests
    # fail in the summary, and the job fails.
    if ! cmake --build "$build" -- -k 0; then
      build_failed=1
      [[ -f "$build/x64/build.ninja" ]] && cmake --build "$build/x64" -- -k 0 || true
    fi
  fi
}

install_packages
# 32-bit Wine must run here: the x86 library is the product.
bash "$root/setup/x86-emulator.sh" ensure
build_failed=0
if [[ "$job" == main ]]; then
  arch=$(main_arch)
fi
build_all

case "$job" in
  main)
    "$root/setup/main-job.sh" "$build" "$arch"
    ;;
  test)
    status=0
    ctest --test-dir "$build" --output-on-failure -j2 || status=$?
    if [[ $build_failed -ne 0 ]]; then
      echo "The build failed (its errors are above): the tests of what did not build could not run." >&2
      exit 1
    fi
    exit $status
    ;;
esac
