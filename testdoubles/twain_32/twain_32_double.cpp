// The TWAIN Source Manager double. DSM_Entry hands every call to the
// handler that the test program exports as PagorinTestDsmEntry; the module's
// load and unload are reported to PagorinTestDsmLoaded, so a test can see in
// which order the library loads, calls and releases the Source Manager.
#include "pagorin_twain.h"

namespace {

template <typename Function>
Function HostExport(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name)));
}

using LoadedHandler = void(WINAPI*)(HMODULE module, BOOL loaded);

}  // namespace

extern "C" TW_UINT16 WINAPI DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY destination,
                                      TW_UINT32 dataGroup, TW_UINT16 dataType, TW_UINT16 message,
                                      TW_MEMREF data) {
    static const DSMENTRYPROC handler = HostExport<DSMENTRYPROC>("PagorinTestDsmEntry");
    return handler ? handler(origin, destination, dataGroup, dataType, message, data)
                   : TWRC_FAILURE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
        if (auto loaded = HostExport<LoadedHandler>("PagorinTestDsmLoaded")) {
            loaded(module, reason == DLL_PROCESS_ATTACH);
        }
    }
    return TRUE;
}
