// The worker as it ships, against the x86 library's own answers: where this
// machine runs 32-bit programs, the x86 folder beside the library holds the
// kit's x86 worker and DLLs, and the worker serves the 32-bit virtual
// scanner of C:\windows\twain_32. The x86 reference program runs the same
// session with the x86 library straight on that scanner, in this prefix;
// both must read, set, scan and report alike, and write the same files. And
// a host killed outright takes its worker with it.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pagorin.h"
#include "tests/bridge/bridge_script.h"
#include "tests/support/temp_folder.h"
#include "virtual_scanner.h"

namespace {

using pagorin::test::TempFolder;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// The x86 build's reference program, from bin-bridge/x64 to bin/x86.
std::wstring ReferenceProgram() {
    return ProgramFolder() + L"..\\..\\bin\\x86\\bridge_reference.exe";
}

bool IsX86Program(const std::wstring& path) {
    DWORD kind = 0;
    return GetBinaryTypeW(path.c_str(), &kind) && kind == SCS_32BIT_BINARY;
}

// Whether the worker beside the library is the x86 one that ships (else the
// x64 stand-in serves, where 32-bit programs do not run).
bool RealWorker() {
    return IsX86Program(ProgramFolder() + L"x86\\pagorin-worker.exe");
}

// The worker programs whose parent is `parent`.
std::vector<DWORD> WorkersOf(DWORD parent) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"pagorin-worker.exe") == 0 &&
            entry.th32ParentProcessID == parent) {
            found.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return found;
}

// Starts a program; its process handle, or null.
HANDLE Start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

int Lines(const std::string& text, const std::string& start) {
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (text.compare(at, start.size(), start) == 0) ++count;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

TEST(RealWorker, SessionThroughTheWorkerIsTheX86LibrarysOwn) {
    if (!RealWorker()) GTEST_SKIP() << "32-bit programs do not run here: the x64 stand-in serves";
    TempFolder folder;
    folder.AddFolder(L"reference");
    folder.AddFolder(L"worker");

    // The x86 library straight on the 32-bit scanner.
    HANDLE reference = Start(ReferenceProgram(), L"\"" + (folder / L"reference") + L"\" \"" +
                                                     (folder / L"reference.txt") + L"\"");
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(WaitForSingleObject(reference, 100000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(reference, &code);
    CloseHandle(reference);
    ASSERT_EQ(code, 0u);
    const std::string expected = folder.Contents(L"reference.txt");

    // The same session through the worker.
    wchar_t oldFolder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, oldFolder);
    ASSERT_TRUE(SetCurrentDirectoryW((folder / L"worker").c_str()));
    ScnSetFailureCallback(pagorin::test::ScriptRecord);
    ASSERT_EQ(ScnOpenManager(pagorin::test::ScriptRecord, 0, nullptr, "Pagorin", "Tests", "Bridge",
                             1, 0, 0, 0),
              0);
    int count = 0;
    TW_IDENTITY* list = ScnListSources(&count);
    ASSERT_NE(list, nullptr);
    std::vector<TW_IDENTITY> sources(list, list + count);
    GlobalFree(list);
    ASSERT_EQ(sources.size(), 2u) << "the 64-bit scanner directly, then the 32-bit one";
    EXPECT_EQ(sources[0].Id & 0x80000000u, 0u);
    EXPECT_EQ(sources[1].Id & 0x80000000u, 0x80000000u);
    EXPECT_STREQ(sources[1].ProductName, VIRTUAL_SCANNER_PRODUCT_NAME);
    const std::string got = pagorin::test::RunScript(sources[1]);
    ScnCloseManager();
    ScnSetFailureCallback(nullptr);
    SetCurrentDirectoryW(oldFolder);

    // A session that did what it says: opened, six sets, four batches of
    // six images, the last six not saved.
    EXPECT_EQ(Lines(expected, "open 0"), 1) << expected;
    EXPECT_EQ(Lines(expected, "set "), 6);
    EXPECT_EQ(Lines(expected, "count 6"), 4);
    EXPECT_EQ(Lines(expected, "image "), 24);
    EXPECT_EQ(Lines(expected, "batch missing\\page##.png: open 0"), 1);
    EXPECT_NE(expected.find("reason 5 page 0 file missing\\page06.png"), std::string::npos);
    EXPECT_EQ(got, expected);

    for (const wchar_t* name : pagorin::test::kScriptFiles) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        const std::string made = folder.Contents(L"worker\\" + std::wstring(name));
        EXPECT_GT(made.size(), 1000u);
        EXPECT_TRUE(made == folder.Contents(L"reference\\" + std::wstring(name)))
            << "the file differs from the x86 library's";
    }
}

// Runs a program to its end with its standard output caught; its exit code
// and what it printed.
std::pair<DWORD, std::string> RunCapturing(const std::wstring& program,
                                           const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {~0u, ""};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    CloseHandle(writeEnd);
    std::string output;
    DWORD code = ~0u;
    if (ok) {
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
            output.append(buffer, read);
        WaitForSingleObject(started.hProcess, 60000);
        GetExitCodeProcess(started.hProcess, &code);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseHandle(readEnd);
    std::string text;
    for (char c : output) {
        if (c != '\r') text += c;
    }
    return {code, text};
}

// A source installed for both architectures, as a new user meets it with
// the scan command: listed twice, the 32-bit one marked, and either one
// reachable by name.
TEST(RealWorker, ScanCommandListsAndNamesBothArchitecturesSources) {
    if (!RealWorker()) GTEST_SKIP() << "32-bit programs do not run here: the x64 stand-in serves";
    const std::wstring scan = ProgramFolder() + L"pagorin-scan.exe";
    const auto [listCode, list] = RunCapturing(scan, L"--list");
    EXPECT_EQ(listCode, 0u);
    EXPECT_EQ(list.rfind("Pagorin Virtual Scanner [default] (", 0), 0u) << list;
    EXPECT_NE(list.find("\nPagorin Virtual Scanner (32-bit) ("), std::string::npos) << list;

    const auto [jsonCode, json] = RunCapturing(scan, L"--list --json");
    EXPECT_EQ(jsonCode, 0u);
    const std::size_t x64 = json.find("\"architecture\": \"x64\", \"default\": true");
    const std::size_t x86 = json.find("\"architecture\": \"x86\", \"default\": false");
    EXPECT_NE(x64, std::string::npos) << json;
    EXPECT_NE(x86, std::string::npos) << json;
    EXPECT_LT(x64, x86) << json;

    // Each name opens its own source: a 32-bit one reports the identity of
    // the 32-bit Source Manager, which the worker's host sees in the handle.
    for (const wchar_t* name :
         {L"\"Pagorin Virtual Scanner\"", L"\"Pagorin Virtual Scanner (32-bit)\""}) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        const auto [code, caps] =
            RunCapturing(scan, std::wstring(L"--source ") + name + L" --caps");
        EXPECT_EQ(code, 0u) << caps;
        EXPECT_NE(caps.find("Pagorin Virtual Scanner"), std::string::npos) << caps;
    }
    const auto [missingCode, missing] =
        RunCapturing(scan, L"--source \"Pagorin Virtual Scanner (64-bit)\" --caps");
    EXPECT_EQ(missingCode, 4u) << missing;
}

TEST(RealWorker, WorkerEndsWithinASecondOfItsHostsDeath) {
    const wchar_t eventName[] = L"pagorin-bridge-host-ready";
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName);
    ASSERT_NE(ready, nullptr);
    HANDLE host = Start(ProgramFolder() + L"bridge_host.exe", eventName);
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    CloseHandle(ready);
    const std::vector<DWORD> workers = WorkersOf(GetProcessId(host));
    ASSERT_EQ(workers.size(), 1u);
    HANDLE worker = OpenProcess(SYNCHRONIZE, FALSE, workers[0]);
    ASSERT_NE(worker, nullptr);

    ASSERT_TRUE(TerminateProcess(host, 9));
    ASSERT_EQ(WaitForSingleObject(host, 5000), WAIT_OBJECT_0);
    const DWORD killed = GetTickCount();
    const DWORD waited = WaitForSingleObject(worker, 1000);
    const DWORD took = GetTickCount() - killed;
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the worker outlived its host by a second";
    if (waited != WAIT_OBJECT_0) {
        HANDLE stray = OpenProcess(PROCESS_TERMINATE, FALSE, workers[0]);
        if (stray) TerminateProcess(stray, 1), CloseHandle(stray);
    }
    RecordProperty("worker_end_ms", static_cast<int>(took));
    CloseHandle(worker);
    CloseHandle(host);
}

}  // namespace
