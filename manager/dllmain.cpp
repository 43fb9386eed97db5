// The entry point: the image library is started while this library is
// attached to a process, and nothing else happens at load.
#include <windows.h>

#include "imvara.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (ImvStartup(0, IMVARA_INTERFACE_VERSION) != 0) {
            // The loader calls us again with DLL_PROCESS_DETACH after this
            // refusal, which stops the image library in turn.
            MessageBoxW(nullptr, L"FAIL: Imvara.dll", L"Pagorin.dll", MB_ICONERROR);
            return FALSE;
        }
        return TRUE;
    case DLL_PROCESS_DETACH: ImvShutdown(); return TRUE;
    default: return TRUE;
    }
}
