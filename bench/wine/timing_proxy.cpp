// The timing proxy of ImvaraA.dll (timing_proxy.h): every ordinal forwards
// to the same ordinal of the real library and records its entry and return.
#include "timing_proxy.h"

#include <cstdarg>

#include "imvara.h"

namespace {

BenchCall calls[kBenchCallLogSize];
int callCount = 0;
int droppedCount = 0;

// The real library, loaded once and kept for the life of the process: the
// proxy is unloaded only with the process, and the real library with it.
HMODULE RealLibrary() {
    static HMODULE real = [] {
        HMODULE self = nullptr;
        GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&RealLibrary), &self);
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return HMODULE(nullptr);
        wchar_t* slash = path + length;
        while (slash > path && slash[-1] != L'\\' && slash[-1] != L'/') --slash;
        static const wchar_t kReal[] = L"real\\ImvaraA.dll";
        if ((slash - path) + sizeof kReal / sizeof(wchar_t) > MAX_PATH) return HMODULE(nullptr);
        for (const wchar_t* c = kReal; (*slash++ = *c) != L'\0'; ++c) {
        }
        return LoadLibraryW(path);
    }();
    return real;
}

template <typename Function>
Function RealOrdinal(int ordinal) {
    const HMODULE real = RealLibrary();
    return real ? reinterpret_cast<Function>(
                      reinterpret_cast<void*>(GetProcAddress(real, MAKEINTRESOURCEA(ordinal))))
                : nullptr;
}

LONGLONG Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Calls `forward` (which answers the real library's result) between two
// stamps and records the call.
template <typename Forward>
int Timed(int ordinal, Forward forward) {
    const LONGLONG entry = Ticks();
    const int result = forward();
    const LONGLONG exit = Ticks();
    if (callCount < kBenchCallLogSize) {
        calls[callCount++] = BenchCall{ordinal, result, entry, exit};
    } else {
        ++droppedCount;
    }
    return result;
}

using StartupProc = int(WINAPI*)(int, int);
using ShutdownProc = int(WINAPI*)();
using InspectProc = int(WINAPI*)(const wchar_t*, ImvFileInfo*);
using ImportProc = int(WINAPI*)(HGLOBAL, HGLOBAL*);
using WriteProc = int(__cdecl*)(const wchar_t*, HGLOBAL, int, ...);

// The most setting words ordinal 63 takes: 8 settings of a tag and a value,
// and the insert position.
constexpr int kMostSettingWords = 17;

}  // namespace

extern "C" int WINAPI ImvStartup(int reserved, int interfaceVersion) {
    const auto real = RealOrdinal<StartupProc>(1);
    return Timed(1, [&] { return real ? real(reserved, interfaceVersion) : ImvErrorNoMemory; });
}

extern "C" int WINAPI ImvShutdown() {
    const auto real = RealOrdinal<ShutdownProc>(2);
    return Timed(2, [&] { return real ? real() : 0; });
}

extern "C" int WINAPI ImvInspectFile(const wchar_t* fileName, ImvFileInfo* info) {
    const auto real = RealOrdinal<InspectProc>(51);
    return Timed(51, [&] { return real ? real(fileName, info) : ImvErrorUnreadable; });
}

extern "C" int WINAPI ImvImportDib(HGLOBAL dib, HGLOBAL* imageOut) {
    const auto real = RealOrdinal<ImportProc>(143);
    return Timed(143, [&] { return real ? real(dib, imageOut) : ImvErrorNoMemory; });
}

// The settings are read as the real library reads them (a tag, its value,
// and the position after ImvInsert) and passed on word for word; a count the
// library refuses is passed on with no words, and the library refuses it.
extern "C" int __cdecl ImvWriteFile(const wchar_t* fileName, HGLOBAL image, int settingCount, ...) {
    DWORD w[kMostSettingWords] = {};
    if (settingCount >= 0 && settingCount <= 8) {
        va_list arguments;
        va_start(arguments, settingCount);
        int n = 0;
        for (int i = 0; i < settingCount; ++i) {
            const DWORD tag = va_arg(arguments, DWORD);
            const DWORD value = va_arg(arguments, DWORD);
            w[n++] = tag;
            w[n++] = value;
            if (tag == IMV_TAG_WRITE_MODE && value == ImvInsert && n < kMostSettingWords) {
                w[n++] = va_arg(arguments, DWORD);
            }
            if (n + 2 > kMostSettingWords) break;
        }
        va_end(arguments);
    }
    const auto real = RealOrdinal<WriteProc>(63);
    return Timed(63, [&] {
        return real ? real(fileName, image, settingCount, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                           w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16])
                    : ImvErrorNoMemory;
    });
}

extern "C" const BenchCall* __cdecl BenchCallLog(int* count, int* dropped) {
    if (count) *count = callCount;
    if (dropped) *dropped = droppedCount;
    return RealLibrary() ? calls : nullptr;
}

extern "C" void __cdecl BenchCallLogClear() {
    callCount = 0;
    droppedCount = 0;
}
