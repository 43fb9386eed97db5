#!/bin/sh
# Builds the native fuzz project (once; later calls only rebuild what
# changed) and runs one target for a bounded time on its seed corpus.
#
#   fuzz/run-fuzz.sh <native build folder> build
#   fuzz/run-fuzz.sh <native build folder> <dib|tiff|pdf|pdf_xref|pdf_objstm> <seconds>
#
# The PDF seeds are the library's own documents and those of
# tests/imvara/pdf_fixtures.py (Debian's PDF tools), with their
# cross-reference sections and streams for the section and stream targets.
set -eu
mkdir -p "$1"
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "$2" = build ]; then
    if [ ! -f "$build/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" -j 2
    corpus="$build/corpus"
    # The marker names the seeding recipe: a folder seeded by an older one
    # (before the section and stream targets, or before the costly crafted
    # PDF forms) is seeded anew.
    recipe=3
    if [ "$(cat "$corpus/.seeded" 2>/dev/null)" != "$recipe" ]; then
        rm -rf "$corpus"
        mkdir -p "$corpus/dib" "$corpus/tiff" "$corpus/pdf"
        "$build/fuzz_seeds" "$corpus"
        python3 "$here/../tests/imvara/pdf_fixtures.py" "$corpus/pdf" "$corpus/pdf_xref" \
            "$corpus/pdf_objstm" >/dev/null
        rm -f "$corpus/pdf/source.ps" "$corpus/pdf/"*.png
        # TIFF files other programs wrote: classic and BigTIFF, both byte orders.
        python3 "$here/../tests/imvara/tiff_fixtures.py" make "$corpus/tiff"
        echo "$recipe" > "$corpus/.seeded"
    fi
    exit 0
fi
target=$2
seconds=$3
# New inputs go to a scratch folder, so the seed corpus stays as it was made.
found="$build/found-$target"
mkdir -p "$found"
cd "$build"
exec "./fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$found" "$build/corpus/$target"
