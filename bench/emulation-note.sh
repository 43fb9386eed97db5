# Sourced by the benchmark scripts (before they change folder).
# 32-bit programs under the user-mode emulator run several times slower than
# on Windows: figures measured there are the emulator's, not the library's.
emulation_probe="$(cd "$(dirname "$0")/../setup" && pwd)/x86-emulator.sh"
emulation_note() {
    if [ "$1" = x86 ] && bash "$emulation_probe" emulated; then
        echo "NOTE: 32-bit programs run here through the qemu-i386 emulator: these x86 figures are the"
        echo "      emulator's, not the library's. Measure on a machine that runs 32-bit code natively."
    fi
}
