// A host that opens the x64 library's connection, lists its sources (so that
// its worker is running and connected), signals the named event it was
// given and then waits to be killed. The bridge tests kill it and watch its
// worker end.
//
//   bridge_host <event name>
#include <windows.h>

#include "pagorin.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (!ready) return 3;
    if (ScnOpenManager(nullptr, 0, nullptr, "Pagorin", "Tests", "Bridge host", 1, 0, 0, 0) != 0)
        return 4;
    int count = 0;
    TW_IDENTITY* list = ScnListSources(&count);
    if (list) GlobalFree(list);
    SetEvent(ready);
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
