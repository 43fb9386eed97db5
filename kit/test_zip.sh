#!/bin/sh
# Unpacks the kit's archive into a clean folder and, from what it holds
# alone, builds the example host that lists the sources for each
# architecture twice, with MinGW (the MinGW import library) and with lld-link
# (Microsoft's import library), and runs each from a folder that holds the
# kit's DLLs and nothing else, under Wine's own Source Manager.
#
#   test_zip.sh <zip> <scratch folder> <x86 wine-run> <x64 wine-run>
set -eu
zip=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/kit"
cd "$scratch/kit"
cmake -E tar xf "$zip"

# lld-link links no C runtime start-up: the host's entry calls main and
# exits with its result, as the runtime would.
cat > "$scratch/start.c" <<'C'
int main(void);
void __main(void) {}
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
void mainCRTStartup(void) { ExitProcess(main()); }
C

for arch in x86 x64; do
    case $arch in
        x86) triple=i686-w64-mingw32 msvc=i686-pc-windows-msvc safeseh=/safeseh:no wine_run=$3 ;;
        x64) triple=x86_64-w64-mingw32 msvc=x86_64-pc-windows-msvc safeseh= wine_run=$4 ;;
    esac
    for linker in mingw msvc; do
        run="$scratch/run-$arch-$linker"
        mkdir -p "$run"
        cp -R "$arch/bin/." "$run/"
        if [ $linker = mingw ]; then
            "$triple-gcc" -std=c11 -Iinclude examples/list-sources.c -L$arch/lib/mingw -lPagorinA \
                -o "$run/list-sources.exe"
        else
            clang --target=$triple -std=c11 -D__USE_MINGW_ANSI_STDIO=0 -Iinclude \
                -c examples/list-sources.c -o "$scratch/list-sources-$arch.obj"
            clang --target=$msvc -c "$scratch/start.c" -o "$scratch/start-$arch.obj"
            lld-link /nologo $safeseh /subsystem:console /entry:mainCRTStartup /nodefaultlib \
                "$scratch/list-sources-$arch.obj" "$scratch/start-$arch.obj" $arch/lib/msvc/PagorinA.lib \
                /usr/$triple/lib/libkernel32.a /usr/$triple/lib/libmsvcrt.a /out:"$run/list-sources.exe"
        fi
        listed=$(cd "$run" && PAGORIN_TWAIN=b "$wine_run" list-sources.exe | tr -d '\r')
        echo "$arch, $linker: $listed"
        echo "$listed" | grep -qx 'Pagorin Virtual Scanner (default)' ||
            { echo "the $arch host linked with $linker did not list the virtual scanner"; exit 1; }
    done
done
