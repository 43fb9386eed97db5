// scanner-dialog-hand: a person's hand on the virtual scanner's dialog while
// pagorin-scan shows it, for the tests of the scan command. It waits for the
// dialog of a pagorin-scan process, then:
//   cancel        clicks Cancel
//   empty-feeder  puts 0 sheets in the feeder and clicks OK
//   warm-up       only makes a window, so Wine's desktop process is started
//                 by a process whose output nobody waits for
// Exit code 0 when it acted, 1 when no dialog came within 20 seconds, 2 for a
// bad command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "virtual_scanner.h"

namespace {

bool OwnedByPagorinScan(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return false;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const BOOL named = QueryFullProcessImageNameW(handle, 0, image, &length);
    CloseHandle(handle);
    const wchar_t* tail = L"pagorin-scan.exe";
    const std::size_t tailLength = std::wcslen(tail);
    return named && length >= tailLength && _wcsicmp(image + length - tailLength, tail) == 0;
}

BOOL CALLBACK MatchDialog(HWND window, LPARAM found) {
    wchar_t className[32] = {};
    wchar_t title[64] = {};
    GetClassNameW(window, className, 32);
    GetWindowTextW(window, title, 64);
    if (std::wcscmp(className, L"#32770") == 0 &&
        std::wcscmp(title, L"" VIRTUAL_SCANNER_DIALOG_TITLE) == 0 && IsWindowVisible(window) &&
        OwnedByPagorinScan(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &result);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string action = argc == 2 ? argv[1] : "";
    if (action == "warm-up") {
        HWND window = CreateWindowExW(0, L"STATIC", L"warm-up", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window) DestroyWindow(window);
        return 0;
    }
    if (action != "cancel" && action != "empty-feeder") {
        std::fprintf(stderr, "usage: scanner-dialog-hand cancel|empty-feeder|warm-up\n");
        return 2;
    }
    HWND dialog = nullptr;
    for (int tries = 0; tries < 1000 && !dialog; ++tries) {
        EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&dialog));
        if (!dialog) Sleep(20);
    }
    if (!dialog) {
        std::fprintf(stderr, "scanner-dialog-hand: no dialog of pagorin-scan appeared\n");
        return 1;
    }
    if (action == "empty-feeder") {
        Send(GetDlgItem(dialog, VSDLG_SHEETS), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"0"));
        Send(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    } else {
        Send(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    }
    return 0;
}
