// The x86 library's own answers for the x64 bridge tests: runs the session of
// bridge_script.h with the x86 PagorinA.dll straight on the virtual scanner
// of the 32-bit Source Manager, as the worker would, and writes the session's
// text to a file. The x64 tests start it in their own prefix and compare.
//
//   bridge_reference <folder to scan into> <text file>     exit 0 when run
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/bridge/bridge_script.h"
#include "virtual_scanner.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring textFile = argv[2];
    if (!SetCurrentDirectoryW(argv[1])) return 3;
    ScnSetFailureCallback(pagorin::test::ScriptRecord);
    if (ScnOpenManager(pagorin::test::ScriptRecord, 0, nullptr, "Pagorin", "Tests", "Bridge", 1, 0,
                       0, 0) != TWRC_SUCCESS) {
        return 4;
    }
    int count = 0;
    TW_IDENTITY* list = ScnListSources(&count);
    std::string text = "no source\n";
    for (int i = 0; list && i < count; ++i) {
        if (std::strcmp(list[i].ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) == 0) {
            text = pagorin::test::RunScript(list[i]);
            break;
        }
    }
    if (list) GlobalFree(list);
    ScnCloseManager();
    FILE* out = _wfopen(textFile.c_str(), L"wb");
    if (!out) return 5;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return 0;
}
