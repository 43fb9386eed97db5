#!/bin/bash
# Sets up whatever is missing on a Debian 12 machine (as root), builds, and
# runs either the main job or the whole test suite:
#   setup/run.sh main     build and scan with the virtual scanner
#   setup/run.sh test     build and run every test (ends with ctest's summary)
# Everything is quick when it is already in place.
#
# The build folder (build/) is the x86 build; it makes the x64 build in
# build/x64 as well (cmake/x64.cmake), and one CTest run covers both. The main
# job scans with the architecture this machine can execute (x86 where both
# can run; PAGORIN_MAIN_ARCH=x64 chooses x64).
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

# The architecture whose programs Wine can run here: the 32-bit loader fails
# on a kernel without IA-32 emulation.
main_arch() {
  if [[ -n "${PAGORIN_MAIN_ARCH:-}" ]]; then
    echo "$PAGORIN_MAIN_ARCH"
  elif /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo x86
  elif /usr/lib/wine/wine64 --version >/dev/null 2>&1; then
    echo x64
  else
    echo "Wine can run neither x86 nor x64 programs on this machine" >&2
    return 1
  fi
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
    # A Wine process now and then hangs in its own exit after its test has
    # passed (seen once in hundreds of runs, under heavy load): such a test
    # times out and is run once more; its first run stays in the output.
    ctest --test-dir "$build" --output-on-failure -j2 --repeat until-pass:2 || status=$?
    if [[ $build_failed -ne 0 ]]; then
      echo "The build failed (its errors are above): the tests of what did not build could not run." >&2
      exit 1
    fi
    exit $status
    ;;
esac
