// The image-library double. Every ordinal reports its call, with every
// argument word, to the function of the same role that the test program
// exports (PagorinTestImv...). Without such an export it answers as a
// working image library would: start-up succeeds, a bitmap is copied into a
// new global block, a write succeeds, an inspection fails.
#include <cstdarg>

#include "imvara.h"
#include "tests/support/copy_dib.h"

namespace {

template <typename Function>
Function HostExport(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name)));
}

using StartupHandler = int(WINAPI*)(int, int);
using ShutdownHandler = int(WINAPI*)();
using ImportHandler = int(WINAPI*)(HGLOBAL, HGLOBAL*);
using WriteHandler = int(WINAPI*)(const wchar_t*, HGLOBAL, const DWORD* words, int wordCount);
using InspectHandler = int(WINAPI*)(const wchar_t*, ImvFileInfo*);

constexpr int kMostWords = 32;

}  // namespace

extern "C" int WINAPI ImvStartup(int reserved, int interfaceVersion) {
    auto handler = HostExport<StartupHandler>("PagorinTestImvStartup");
    return handler ? handler(reserved, interfaceVersion) : 0;
}

extern "C" int WINAPI ImvShutdown() {
    auto handler = HostExport<ShutdownHandler>("PagorinTestImvShutdown");
    return handler ? handler() : 0;
}

extern "C" int WINAPI ImvImportDib(HGLOBAL dib, HGLOBAL* imageOut) {
    if (auto handler = HostExport<ImportHandler>("PagorinTestImvImportDib")) {
        return handler(dib, imageOut);
    }
    return pagorin::test::CopyDib(dib, imageOut);
}

// The words after the image: the setting count, then each tag with its value,
// the write mode's position word included when the mode is ImvInsert.
extern "C" int __cdecl ImvWriteFile(const wchar_t* fileName, HGLOBAL image, int settingCount, ...) {
    DWORD words[kMostWords];
    int wordCount = 0;
    words[wordCount++] = static_cast<DWORD>(settingCount);
    va_list arguments;
    va_start(arguments, settingCount);
    for (int i = 0; i < settingCount && wordCount + 3 <= kMostWords; ++i) {
        const DWORD tag = va_arg(arguments, DWORD);
        words[wordCount++] = tag;
        const DWORD value = va_arg(arguments, DWORD);
        words[wordCount++] = value;
        if (tag == IMV_TAG_WRITE_MODE && value == ImvInsert) {
            words[wordCount++] = va_arg(arguments, DWORD);
        }
    }
    va_end(arguments);
    auto handler = HostExport<WriteHandler>("PagorinTestImvWriteFile");
    return handler ? handler(fileName, image, words, wordCount) : 0;
}

extern "C" int WINAPI ImvInspectFile(const wchar_t* fileName, ImvFileInfo* info) {
    auto handler = HostExport<InspectHandler>("PagorinTestImvInspectFile");
    return handler ? handler(fileName, info) : ImvErrorUnreadable;
}
