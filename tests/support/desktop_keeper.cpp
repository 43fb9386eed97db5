// desktop-keeper: holds Wine's desktop for a whole test run.
//
// Wine starts its desktop process (explorer.exe) for the first process that
// makes a window, and the desktop process inherits that process's standard
// output. It ends a second after the last process that uses the desktop has
// gone, and not before. A test that happened to start it would leave its
// output pipe open in a process that outlives it while other tests keep the
// desktop busy, and CTest would wait for that pipe until the test's time-out,
// although the test had passed and ended.
//
// The wineserver fixture starts this program with its output sent nowhere:
// it makes a window, so the desktop process is its child and inherits
// nothing of a test's, writes the file named on its command line to say the
// desktop is up, and keeps the desktop in use until `wineserver -k` ends the
// run.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HWND window = CreateWindowExW(0, L"STATIC", L"desktop-keeper", WS_OVERLAPPEDWINDOW, 0, 0, 10,
                                  10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) return 1;
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
