#!/bin/sh
# Cross-builds the image library's codecs (libjpeg-turbo, libpng, libtiff with
# libdeflate) for 32-bit (x86, i686-w64-mingw32) or 64-bit (x64,
# x86_64-w64-mingw32) Windows from Debian's source packages, as static
# libraries, with cjpeg.exe and tiffcp.exe for the benchmark. zlib is Debian's
# mingw build (libz-mingw-w64-dev, both architectures).
#
#   setup/build-codecs.sh <build>/codecs [x86|x64]
#
# x86 (the default) installs into <codec folder>/prefix, x64 into
# <codec folder>/prefix-x64; both share the downloaded sources in src/.
# Runs once per folder and architecture: a later call returns at once while
# the stamp matches.
set -eu

[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 <codec folder> [x86|x64]" >&2; exit 2; }
arch=${2:-x86}
case "$arch" in
    x86) triple=i686-w64-mingw32 toolchain_name=toolchain-i686-mingw.cmake suffix= ;;
    x64) triple=x86_64-w64-mingw32 toolchain_name=toolchain-x86_64-mingw.cmake suffix=-x64 ;;
    *) echo "build-codecs: unknown architecture $arch (x86 or x64)" >&2; exit 2 ;;
esac
mkdir -p "$1"
work=$(cd "$1" && pwd)
prefix="$work/prefix$suffix"
repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$repo/cmake/$toolchain_name"
stamp="$prefix/.codecs-ready"
packages="libjpeg-turbo libpng1.6 libdeflate tiff"
recipe="static-v2 $packages"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
    exit 0
fi

# Source entries: derived from the machine's own binary entries, so the
# sources come from wherever the binaries come from.
have_deb_src() {
    grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_deb_src; then
    binary=/etc/apt/sources.list.d/debian.sources
    [ -f "$binary" ] || { echo "build-codecs: no $binary to derive source entries from" >&2; exit 1; }
    sed 's/^Types:.*$/Types: deb-src/' "$binary" > /etc/apt/sources.list.d/pagorin-deb-src.sources
    apt-get update -qq
fi

src="$work/src"
mkdir -p "$src"
cd "$src"
# The newest source version can be missing from its archive (a security
# update whose sources are not served): fall back to the next version listed.
fetch() {
    apt-get source --download-only "$1" >/dev/null 2>&1 && return 0
    # The source index may be missing or stale.
    [ -n "$(apt-cache showsrc "$1" 2>/dev/null)" ] || apt-get update -qq
    for version in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV | uniq); do
        apt-get source --download-only "$1=$version" >/dev/null 2>&1 && return 0
    done
    echo "build-codecs: cannot fetch the sources of $1" >&2
    return 1
}
for package in $packages; do
    ls ./"$package"_*.dsc >/dev/null 2>&1 || fetch "$package"
done
for dsc in ./*.dsc; do
    name=$(basename "$dsc" .dsc)
    [ -d "$src/x-$name" ] || dpkg-source --no-check -x "$dsc" "$src/x-$name" >/dev/null
done
source_dir() { ls -d "$src"/x-"$1"_* | head -n 1; }

jobs=2
common="-G Ninja -DCMAKE_TOOLCHAIN_FILE=$toolchain -DPAGORIN_CROSS_PREFIX=$prefix \
 -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_POSITION_INDEPENDENT_CODE=OFF"
zlib="-DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a"

build() {
    name=$1; shift
    dir="$work/build$suffix-$name"
    rm -rf "$dir"
    # shellcheck disable=SC2086
    cmake -S "$(source_dir "$name")" -B "$dir" $common "$@" >"$dir.log" 2>&1 ||
        { tail -n 30 "$dir.log" >&2; exit 1; }
    cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 &&
        cmake --install "$dir" >>"$dir.log" 2>&1 ||
        { tail -n 30 "$dir.log" >&2; exit 1; }
}

build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_EXECUTABLES=ON $zlib
# libtiff's Deflate through libdeflate, about three times zlib's speed. Its
# Debian version builds with a plain Makefile; the static library is an ar
# archive whatever its name.
rm -rf "$work/build-libdeflate"
cp -a "$(source_dir libdeflate)" "$work/build-libdeflate"
make -C "$work/build-libdeflate" -j "$jobs" CC="$(sed -n 's/^set(TOOLCHAIN_PREFIX \(.*\))$/\1/p' "$toolchain")-gcc" \
    libdeflatestatic.lib >"$work/build-libdeflate.log" 2>&1 ||
    { tail -n 30 "$work/build-libdeflate.log" >&2; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/build-libdeflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$work/build-libdeflate/libdeflate.h" "$prefix/include/"
build tiff -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=ON -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=ON \
    -Djpeg=ON -Dzlib=ON -Dpixarlog=OFF -Dcxx=OFF $zlib \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -DDeflate_INCLUDE_DIR="$prefix/include" -DDeflate_LIBRARY="$prefix/lib/libdeflate.a"

for lib in libjpeg.a libpng16.a libdeflate.a libtiff.a; do
    [ -f "$prefix/lib/$lib" ] || { echo "build-codecs: $lib was not installed" >&2; exit 1; }
done
echo "$recipe" > "$stamp"
