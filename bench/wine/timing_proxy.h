// The timing proxy of ImvaraA.dll, built for the benchmark alone: a DLL of
// the same name and ordinals that PagorinA.dll loads in place of the image
// library. It loads the real library from real\ImvaraA.dll beside itself,
// forwards every call to it and stamps each call's entry and return with
// QueryPerformanceCounter, so that a whole acquisition can be taken apart
// into the library's calls and what happens between them.
#pragma once

#include <windows.h>

// One call into the image library, as the proxy saw it.
struct BenchCall {
    int ordinal;     // 1, 2, 51, 63 or 143
    int result;      // what the real library answered
    LONGLONG entry;  // QueryPerformanceCounter ticks
    LONGLONG exit;
};

// Named exports of the proxy (cdecl). BenchCallLog loads the real library
// when it is not yet loaded (call it before PagorinA.dll is loaded, so that
// no library is loaded from a DllMain) and returns the calls recorded since
// the last BenchCallLogClear, oldest first; null when the real library does
// not load. The log holds kBenchCallLogSize calls; later ones are counted in
// *dropped and not recorded.
constexpr int kBenchCallLogSize = 65536;
using BenchCallLogProc = const BenchCall*(__cdecl*)(int* count, int* dropped);
using BenchCallLogClearProc = void(__cdecl*)();
