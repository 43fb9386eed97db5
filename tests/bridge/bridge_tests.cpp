// The x64 library with its worker: the virtual scanner as this process sees
// it through Wine's Source Manager, and the same scanner served by the
// worker. Whatever the host reads, sets and scans must be the same both ways.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pagorin.h"
#include "tests/bridge/bridge_script.h"
#include "tests/support/temp_folder.h"
#include "virtual_scanner.h"

namespace {

using pagorin::test::Snapshot;
using pagorin::test::TempFolder;

constexpr TW_UINT32 kWorkerMark = 0x80000000u;

struct Report {
    TW_UINT32 reason;
    TW_UINT32 imageNumber;
    TW_INT32 pageIndex;
    std::string fileName;
};

std::vector<Report> reports;
std::function<void()> afterReport;

void __cdecl Record(ULONG_PTR, TW_UINT32 reason, TW_UINT32 imageNumber, TW_INT32 pageIndex,
                    const char* fileName) {
    reports.push_back({reason, imageNumber, pageIndex, fileName});
    if (afterReport) afterReport();
}

// The worker processes this process started that are still running.
std::vector<DWORD> RunningWorkers() {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"pagorin-worker.exe") == 0 &&
            entry.th32ParentProcessID == GetCurrentProcessId()) {
            found.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return found;
}

// A process's command line, read out of its parameters block.
std::wstring CommandLineOf(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!process) return L"";
    std::wstring text;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) == 0 &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                          nullptr)) {
        text.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                               parameters.CommandLine.Length, nullptr)) {
            text.clear();
        }
    }
    CloseHandle(process);
    return text;
}

// The folder of this program, where the worker's subfolder lies.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// Runs a program to its end; its exit code, or -1 when it did not start or end.
int RunToEnd(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
        return -1;
    }
    CloseHandle(started.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(started.hProcess, 30000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(started.hProcess, &code);
    }
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        afterReport = nullptr;
        GetCurrentDirectoryW(MAX_PATH, oldFolder_);
        // Relative patterns: the worker must resolve them as this process does.
        ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));
        ScnSetFailureCallback(Record);
        ASSERT_EQ(ScnOpenManager(Record, 7, nullptr, "Pagorin", "Tests", "Bridge", 1, 0, 0, 0), 0);
        sources_ = List();
        ASSERT_EQ(sources_.size(), 2u) << "the scanner directly, then through the worker";
    }
    void TearDown() override {
        for (SourceHandle* handle : {direct_, worker_}) ScnCloseSource(handle);
        ScnCloseManager();
        ScnSetFailureCallback(nullptr);
        afterReport = nullptr;
        SetCurrentDirectoryW(oldFolder_);
        EXPECT_TRUE(RunningWorkers().empty()) << "the worker ends with the connection";
    }

    static std::vector<TW_IDENTITY> List() {
        int count = -1;
        TW_IDENTITY* block = ScnListSources(&count);
        std::vector<TW_IDENTITY> list;
        if (block) list.assign(block, block + count);
        if (block) GlobalFree(block);
        return list;
    }

    void OpenBoth() {
        ASSERT_EQ(ScnOpenSource(&sources_[0], &direct_), 0);
        ASSERT_EQ(ScnOpenSource(&sources_[1], &worker_), 0);
    }

    TempFolder folder_;
    wchar_t oldFolder_[MAX_PATH] = {};
    std::vector<TW_IDENTITY> sources_;
    SourceHandle* direct_ = nullptr;
    SourceHandle* worker_ = nullptr;
};

TEST_F(Bridge, ListsTheWorkersSourcesAfterTheDirectOnesUnderMarkedIds) {
    const TW_IDENTITY& direct = sources_[0];
    const TW_IDENTITY& served = sources_[1];
    EXPECT_STREQ(direct.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME);
    EXPECT_EQ(direct.Id & kWorkerMark, 0u);
    EXPECT_EQ(served.Id, kWorkerMark | 0) << "the first of the worker's listing";
    // Apart from the Id, the worker's identity is the Source Manager's own.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&direct) + 4,
                          reinterpret_cast<const char*>(&served) + 4, sizeof(TW_IDENTITY) - 4),
              0);
    // A listing again finds the same worker, not a new one.
    const std::vector<DWORD> workers = RunningWorkers();
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(List().size(), 2u);
    EXPECT_EQ(RunningWorkers(), workers);
}

TEST_F(Bridge, WorkerSourceShowsTheSnapshotTheDirectOneShows) {
    OpenBoth();
    EXPECT_EQ(Snapshot(worker_), Snapshot(direct_));
    EXPECT_EQ(worker_->showUI, 1);
    EXPECT_EQ(worker_->showIndicators, 1);
    EXPECT_EQ(worker_->xResolution.conType, TWON_ENUMERATION);

    // Each value set both ways gives the same answer and the same refresh.
    struct Case {
        TW_UINT32 capability;
        TW_UINT32 value;
    } const cases[] = {
        {ICAP_XRESOLUTION, 300},        // allowed
        {ICAP_PIXELTYPE, TWPT_GRAY},    // allowed
        {CAP_DUPLEXENABLED, 1},         // allowed
        {ICAP_XRESOLUTION, 123},        // not in the enumeration: never sent
        {ICAP_SUPPORTEDSIZES, 0x7777},  // refused by the source
        {CAP_FEEDERENABLED, 0},         // the source takes only TRUE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capability " << c.capability << " value " << c.value);
        const TW_UINT32 value = c.value;
        EXPECT_EQ(ScnSetCapability(worker_, c.capability, &value),
                  ScnSetCapability(direct_, c.capability, &value));
        EXPECT_EQ(Snapshot(worker_), Snapshot(direct_));
    }
    // The option bytes are the host's: a refresh leaves them as written.
    worker_->showUI = 0;
    worker_->showIndicators = 0;
    const TW_UINT16 duplex = 1;
    ScnSetCapability(worker_, CAP_DUPLEXENABLED, &duplex);
    EXPECT_EQ(worker_->showUI, 0);
    EXPECT_EQ(worker_->showIndicators, 0);
}

TEST_F(Bridge, DuplexBatchThroughTheWorkerIsTheDirectBatchByteForByte) {
    OpenBoth();
    const TW_UINT16 on = 1;
    for (SourceHandle* handle : {direct_, worker_}) {
        ASSERT_EQ(ScnSetCapability(handle, CAP_DUPLEXENABLED, &on), 0);
        handle->showUI = 0;
    }
    ASSERT_TRUE(CreateDirectoryW(L"direct", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"worker", nullptr));
    ASSERT_EQ(ScnAcquire(direct_, "direct\\f##.png;direct\\b##.png", 0), 6);
    const std::vector<Report> directReports = reports;
    reports.clear();
    ASSERT_EQ(ScnAcquire(worker_, "worker\\f##.png;worker\\b##.png", 0), 6);

    ASSERT_EQ(reports.size(), directReports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(reports[i].fileName);
        EXPECT_EQ(reports[i].reason, 0u);
        EXPECT_EQ(reports[i].imageNumber, directReports[i].imageNumber);
        EXPECT_EQ(reports[i].pageIndex, directReports[i].pageIndex);
        std::string expected = directReports[i].fileName;
        expected.replace(expected.find("direct"), 6, "worker");
        EXPECT_EQ(reports[i].fileName, expected);
    }
    const std::vector<std::wstring> names = {L"f01.png", L"b01.png", L"f02.png",
                                             L"b02.png", L"f03.png", L"b03.png"};
    for (const std::wstring& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const std::string made = folder_.Contents(L"worker\\" + name);
        EXPECT_GT(made.size(), 1000u);
        EXPECT_EQ(made, folder_.Contents(L"direct\\" + name));
    }
}

// Blank-page skipping is kept by the worker for its source: the same batch of
// sheets with empty backs, skipped both ways, gives the same reports and the
// same files. The scanner reads its environment at each open, in the worker
// too, which inherits this process's at the connection.
class BlankBackBridge : public Bridge {
protected:
    void SetUp() override {
        SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_BLANKBACKS, "8");
        Bridge::SetUp();
    }
    void TearDown() override {
        Bridge::TearDown();
        SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_BLANKBACKS, nullptr);
    }
};

TEST_F(BlankBackBridge, BlankPagesSkippedThroughTheWorkerAsDirectly) {
    OpenBoth();
    const TW_UINT16 on = 1;
    for (SourceHandle* handle : {direct_, worker_}) {
        ASSERT_EQ(ScnSetCapability(handle, CAP_DUPLEXENABLED, &on), 0);
        handle->showUI = 0;
        EXPECT_EQ(ScnSetBlankPageSkip(handle, 101), TWRC_FAILURE);
        ASSERT_EQ(ScnSetBlankPageSkip(handle, ScnBlankLevelDefault), TWRC_SUCCESS);
    }
    ASSERT_TRUE(CreateDirectoryW(L"direct", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"worker", nullptr));
    ASSERT_EQ(ScnAcquire(direct_, "direct\\f##.png;direct\\b##.png", 0), 6);
    const std::vector<Report> directReports = reports;
    reports.clear();
    ASSERT_EQ(ScnAcquire(worker_, "worker\\f##.png;worker\\b##.png", 0), 6);

    ASSERT_EQ(reports.size(), 6u);
    ASSERT_EQ(directReports.size(), 6u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        const bool back = i % 2 == 1;
        EXPECT_EQ(reports[i].reason, back ? TW_UINT32(ScnSkippedBlank) : 0u);
        EXPECT_EQ(directReports[i].reason, reports[i].reason);
        EXPECT_EQ(reports[i].imageNumber, i);
        EXPECT_EQ(reports[i].fileName.empty(), back);
    }
    for (const std::wstring name : {L"f01.png", L"f02.png", L"f03.png"}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const std::string made = folder_.Contents(L"worker\\" + name);
        EXPECT_GT(made.size(), 1000u);
        EXPECT_EQ(made, folder_.Contents(L"direct\\" + name));
    }
    EXPECT_FALSE(folder_.Exists(L"worker\\b01.png"));
}

// The transfer mode set on a worker source reaches the worker's handle: a
// scanner that refuses native transfers scans through the worker in memory
// mode alone, into the files the direct source's memory scan makes.
TEST_F(Bridge, TransferModeOfAWorkerSourceReachesTheWorker) {
    // A new connection, so that the worker starts with the scanner's variable.
    SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_REFUSENATIVE, "1");
    SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_MEMORYROWS, "7,1,13");
    ScnCloseManager();
    ASSERT_EQ(ScnOpenManager(Record, 7, nullptr, "Pagorin", "Tests", "Bridge", 1, 0, 0, 0), 0);
    sources_ = List();
    ASSERT_EQ(sources_.size(), 2u);
    OpenBoth();
    SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_REFUSENATIVE, nullptr);
    SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_MEMORYROWS, nullptr);
    for (SourceHandle* handle : {direct_, worker_}) handle->showUI = 0;

    EXPECT_EQ(ScnAcquire(worker_, "native##.png", 0), 0) << "the scanner refuses native";
    EXPECT_EQ(ScnSetTransferMode(worker_, 9), TWRC_FAILURE);
    ASSERT_EQ(ScnSetTransferMode(worker_, ScnTransferMemory), TWRC_SUCCESS);
    ASSERT_EQ(ScnSetTransferMode(direct_, ScnTransferMemory), TWRC_SUCCESS);
    ASSERT_TRUE(CreateDirectoryW(L"direct", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"worker", nullptr));
    ASSERT_EQ(ScnAcquire(direct_, "direct\\p##.png", 0), 3);
    ASSERT_EQ(ScnAcquire(worker_, "worker\\p##.png", 0), 3);
    for (const wchar_t* name : {L"p01.png", L"p02.png", L"p03.png"}) {
        const std::string made = folder_.Contents(std::wstring(L"worker\\") + name);
        EXPECT_GT(made.size(), 1000u);
        EXPECT_EQ(made, folder_.Contents(std::wstring(L"direct\\") + name));
    }
    EXPECT_TRUE(std::all_of(reports.begin(), reports.end(),
                            [](const Report& report) { return report.reason == 0; }));
}

TEST_F(Bridge, WorkerKilledInTheMiddleOfABatch) {
    ASSERT_EQ(ScnOpenSource(&sources_[1], &worker_), 0);
    const TW_UINT16 on = 1;
    ASSERT_EQ(ScnSetCapability(worker_, CAP_DUPLEXENABLED, &on), 0);
    worker_->showUI = 0;
    const std::vector<DWORD> workers = RunningWorkers();
    ASSERT_EQ(workers.size(), 1u);
    afterReport = [&workers] {
        if (reports.size() != 2) return;
        HANDLE worker = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, workers[0]);
        TerminateProcess(worker, 9);
        WaitForSingleObject(worker, 10000);
        CloseHandle(worker);
    };
    const int count = ScnAcquire(worker_, "page##.bmp", 0);
    afterReport = nullptr;

    // What the worker reported before it died stays reported, and counted.
    EXPECT_GE(count, 2);
    EXPECT_LT(count, 6);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(count));
    for (const Report& report : reports) {
        EXPECT_EQ(report.reason, 0u);
        EXPECT_TRUE(folder_.Exists(std::wstring(report.fileName.begin(), report.fileName.end())))
            << report.fileName;
    }
    // The handle of the dead worker refuses; closing it is still the host's.
    const TW_UINT16 gray = TWPT_GRAY;
    EXPECT_EQ(ScnSetCapability(worker_, ICAP_PIXELTYPE, &gray), TWRC_FAILURE);
    EXPECT_EQ(ScnShowSetup(worker_), 0);
    ScnCloseSource(worker_);
    worker_ = nullptr;

    // The next open starts a fresh worker, which scans the whole batch.
    ASSERT_EQ(ScnOpenSource(&sources_[1], &worker_), 0);
    const std::vector<DWORD> fresh = RunningWorkers();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0], workers[0]);
    ASSERT_EQ(ScnSetCapability(worker_, CAP_DUPLEXENABLED, &on), 0);
    worker_->showUI = 0;
    reports.clear();
    EXPECT_EQ(ScnAcquire(worker_, "again##.bmp", 0), 6);
    EXPECT_EQ(reports.size(), 6u);
}

// A driver stuck in a transfer: the call returns once the set time passes
// without progress, with the image in progress reported not saved, and the
// worker is ended; the next open starts a fresh one.
TEST_F(Bridge, DriverHungInATransferEndsTheCallAndTheWorker) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"" VIRTUAL_SCANNER_ENV_HANGATIMAGE, L"3"));
    // The connection again: its worker starts with the switch in its
    // environment.
    ASSERT_EQ(ScnOpenManager(Record, 7, nullptr, "Pagorin", "Tests", "Bridge", 1, 0, 0, 0), 0);
    sources_ = List();
    ASSERT_TRUE(SetEnvironmentVariableW(L"" VIRTUAL_SCANNER_ENV_HANGATIMAGE, nullptr));
    ASSERT_EQ(sources_.size(), 2u);
    ASSERT_EQ(ScnOpenSource(&sources_[1], &worker_), 0);
    const TW_UINT16 on = 1;
    ASSERT_EQ(ScnSetCapability(worker_, CAP_DUPLEXENABLED, &on), 0);
    worker_->showUI = 0;
    const std::vector<DWORD> workers = RunningWorkers();
    ASSERT_EQ(workers.size(), 1u);

    EXPECT_EQ(ScnSetWorkerTimeout(2000), 60000u) << "the default";
    const DWORD start = GetTickCount();
    const int count = ScnAcquire(worker_, "page##.bmp", 0);
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(ScnSetWorkerTimeout(0), 2000u);

    // Two pages saved, the third attempted, counted and reported not saved.
    EXPECT_EQ(count, 3);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].reason, 0u);
    EXPECT_EQ(reports[1].reason, 0u);
    EXPECT_EQ(reports[2].reason, static_cast<TW_UINT32>(ScnFailTransfer));
    EXPECT_EQ(reports[2].imageNumber, 2u);
    EXPECT_EQ(reports[2].pageIndex, 0);
    EXPECT_EQ(reports[2].fileName, "");
    EXPECT_GE(took, 2000u);
    EXPECT_LT(took, 15000u);
    EXPECT_TRUE(RunningWorkers().empty()) << "the hung worker is ended";
    const TW_UINT16 gray = TWPT_GRAY;
    EXPECT_EQ(ScnSetCapability(worker_, ICAP_PIXELTYPE, &gray), TWRC_FAILURE);
    ScnCloseSource(worker_);
    worker_ = nullptr;

    // A fresh worker, without the switch, scans the whole batch.
    ASSERT_EQ(ScnOpenSource(&sources_[1], &worker_), 0);
    const std::vector<DWORD> fresh = RunningWorkers();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0], workers[0]);
    ASSERT_EQ(ScnSetCapability(worker_, CAP_DUPLEXENABLED, &on), 0);
    worker_->showUI = 0;
    reports.clear();
    EXPECT_EQ(ScnAcquire(worker_, "again##.bmp", 0), 6);
    EXPECT_EQ(reports.size(), 6u);
}

TEST_F(Bridge, ASecondProcessCannotReachTheWorkersPipe) {
    const std::vector<DWORD> workers = RunningWorkers();
    ASSERT_EQ(workers.size(), 1u);
    const std::wstring commandLine = CommandLineOf(workers[0]);
    const std::size_t at = commandLine.find(L"\\\\.\\pipe\\pagorin-");
    ASSERT_NE(at, std::wstring::npos) << "the worker is told its pipe's name";
    const std::wstring pipeName = commandLine.substr(at);
    EXPECT_EQ(pipeName.size(), std::wcslen(L"\\\\.\\pipe\\pagorin-") + 32) << "128 random bits";

    // Another copy of the worker, the most willing client there is, is
    // turned away: the pipe has one instance, and the worker holds it.
    EXPECT_EQ(RunToEnd(ProgramFolder() + L"x86\\pagorin-worker.exe", pipeName), 4);
    HANDLE pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(pipe, INVALID_HANDLE_VALUE);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);

    // The worker serves on, untroubled.
    EXPECT_EQ(List().size(), 2u);
    EXPECT_EQ(RunningWorkers(), workers);
}

// From a second thread while ScnSelectSource runs: finds the library's
// selection dialog in this process, reads its list, selects the entry named
// `pick` and presses the button `button`.
struct SelectionHand {
    explicit SelectionHand(std::wstring name, int press = IDOK)
        : pick(std::move(name)), button(press) {}
    std::wstring pick;
    int button;
    std::vector<std::wstring> offered;
    bool pressed = false;

    static BOOL CALLBACK Match(HWND window, LPARAM found) {
        DWORD process = 0;
        wchar_t className[32] = {};
        wchar_t title[64] = {};
        GetWindowThreadProcessId(window, &process);
        GetClassNameW(window, className, 32);
        GetWindowTextW(window, title, 64);
        if (process == GetCurrentProcessId() && std::wcscmp(className, L"#32770") == 0 &&
            std::wcscmp(title, L"Select Source") == 0 && IsWindowVisible(window)) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
        return TRUE;
    }

    static DWORD WINAPI Run(LPVOID self) {
        auto* hand = static_cast<SelectionHand*>(self);
        HWND dialog = nullptr;
        for (int tries = 0; tries < 500 && !dialog; ++tries) {
            EnumWindows(Match, reinterpret_cast<LPARAM>(&dialog));
            if (!dialog) Sleep(20);
        }
        if (!dialog) return 0;
        HWND list = FindWindowExW(dialog, nullptr, L"ListBox", nullptr);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &result);
        for (DWORD_PTR i = 0; i < result && i < 50; ++i) {
            wchar_t text[128] = {};
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                                5000, &ignored);
            hand->offered.push_back(text);
        }
        for (std::size_t i = 0; i < hand->offered.size(); ++i) {
            if (hand->offered[i] != hand->pick) continue;
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(list, LB_SETCURSEL, i, 0, SMTO_NORMAL, 5000, &ignored);
        }
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(GetDlgItem(dialog, hand->button), BM_CLICK, 0, 0, SMTO_NORMAL, 5000,
                            &ignored);
        hand->pressed = true;
        return 0;
    }
};

TW_UINT16 SelectWith(SelectionHand& hand) {
    HANDLE thread = CreateThread(nullptr, 0, SelectionHand::Run, &hand, 0, nullptr);
    const TW_UINT16 result = ScnSelectSource();
    WaitForSingleObject(thread, 15000);
    CloseHandle(thread);
    return result;
}

// One dialog offers both Source Managers' sources, the default first; the
// choice comes first in the next listing, with the Id its open needs.
TEST_F(Bridge, OneSelectionDialogOffersTheSourcesOfBothManagers) {
    const std::wstring name = L"" VIRTUAL_SCANNER_PRODUCT_NAME;
    const std::wstring marked = name + L" (32-bit)";
    SelectionHand toWorker{marked};
    EXPECT_EQ(SelectWith(toWorker), TWRC_SUCCESS);
    ASSERT_TRUE(toWorker.pressed) << "no selection dialog appeared";
    EXPECT_EQ(toWorker.offered, (std::vector<std::wstring>{name, marked}));
    sources_ = List();
    ASSERT_EQ(sources_.size(), 2u);
    EXPECT_EQ(sources_[0].Id, kWorkerMark | 0) << "the worker's source, now the default";
    EXPECT_EQ(sources_[1].Id & kWorkerMark, 0u);
    ASSERT_EQ(ScnOpenSource(&sources_[0], &worker_), 0);
    EXPECT_STREQ(worker_->identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME);
    ScnCloseSource(worker_);
    worker_ = nullptr;

    // Cancelled: nothing changes.
    SelectionHand cancelled{name, IDCANCEL};
    EXPECT_EQ(SelectWith(cancelled), TWRC_CANCEL);
    EXPECT_EQ(cancelled.offered, (std::vector<std::wstring>{marked, name}));
    EXPECT_EQ(List()[0].Id, kWorkerMark | 0);

    // And back to the direct one.
    SelectionHand toDirect{name};
    EXPECT_EQ(SelectWith(toDirect), TWRC_SUCCESS);
    sources_ = List();
    ASSERT_EQ(sources_.size(), 2u);
    EXPECT_EQ(sources_[0].Id & kWorkerMark, 0u);
    EXPECT_EQ(sources_[1].Id, kWorkerMark | 0);
}

// The host's window: it counts the WM_APP messages it is sent.
int appMessages = 0;
LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) ++appMessages;
    return DefWindowProcW(window, message, wParam, lParam);
}

struct DialogSeen {
    DWORD process;
    HWND dialog = nullptr;
};

BOOL CALLBACK MatchWorkerDialog(HWND window, LPARAM seen) {
    auto* wanted = reinterpret_cast<DialogSeen*>(seen);
    wchar_t className[32] = {};
    wchar_t title[64] = {};
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    GetClassNameW(window, className, 32);
    GetWindowTextW(window, title, 64);
    if (process == wanted->process && std::wcscmp(className, L"#32770") == 0 &&
        std::wcscmp(title, L"" VIRTUAL_SCANNER_DIALOG_TITLE) == 0 && IsWindowVisible(window)) {
        wanted->dialog = window;
        return FALSE;
    }
    return TRUE;
}

// From a second thread while ScnShowSetup runs: finds the scanner's dialog
// in the worker, notes its owner, posts WM_APP to the host's window, picks
// 300 dpi and clicks OK.
struct DialogHand {
    DWORD worker;
    HWND hostWindow;
    HWND owner = nullptr;
    bool clicked = false;

    static DWORD WINAPI Run(LPVOID self) {
        auto* hand = static_cast<DialogHand*>(self);
        DialogSeen seen{hand->worker};
        for (int tries = 0; tries < 500 && !seen.dialog; ++tries) {
            EnumWindows(MatchWorkerDialog, reinterpret_cast<LPARAM>(&seen));
            if (!seen.dialog) Sleep(20);
        }
        if (!seen.dialog) return 0;
        hand->owner = GetWindow(seen.dialog, GW_OWNER);
        PostMessageW(hand->hostWindow, WM_APP, 0, 0);
        // Longer than the worker's watch allows a call without progress:
        // a dialog that shows is no hung driver.
        Sleep(2500);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(GetDlgItem(seen.dialog, VSDLG_RESOLUTION), CB_SELECTSTRING,
                            static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"300"), SMTO_NORMAL,
                            5000, &result);
        SendMessageTimeoutW(GetDlgItem(seen.dialog, IDOK), BM_CLICK, 0, 0, SMTO_NORMAL, 5000,
                            &result);
        hand->clicked = true;
        return 0;
    }
};

TW_UINT32 CurrentFix32(const CapSlot& slot) {
    if (slot.conType != TWON_ENUMERATION || !slot.container) return 0;
    const auto* copy = static_cast<const unsigned char*>(slot.container);
    TW_UINT32 index;
    TW_UINT32 value;
    std::memcpy(&index, copy + 6, 4);
    std::memcpy(&value, copy + 14 + 4 * index, 4);
    return value;
}

TEST_F(Bridge, SettingsDialogOfAWorkerSourceBelongsToTheHostsWindow) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HostWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BridgeHost";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"BridgeHost", L"Host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // The connection again, now with the host's window.
    ASSERT_EQ(ScnOpenManager(Record, 7, window, "Pagorin", "Tests", "Bridge", 1, 0, 0, 0), 0);
    sources_ = List();
    ASSERT_EQ(sources_.size(), 2u);
    ASSERT_EQ(ScnOpenSource(&sources_[1], &worker_), 0);
    ASSERT_EQ(CurrentFix32(worker_->xResolution), 150u);

    // The host's byte blocks the dialog in the worker.
    worker_->setupBlocked = 1;
    EXPECT_EQ(ScnShowSetup(worker_), 0);
    worker_->setupBlocked = 0;

    const std::vector<DWORD> workers = RunningWorkers();
    ASSERT_EQ(workers.size(), 1u);
    DialogHand hand{workers[0], window};
    HANDLE thread = CreateThread(nullptr, 0, DialogHand::Run, &hand, 0, nullptr);
    appMessages = 0;
    ScnSetWorkerTimeout(1000);
    EXPECT_EQ(ScnShowSetup(worker_), 1);
    ScnSetWorkerTimeout(0);
    const int dispatched = appMessages;
    WaitForSingleObject(thread, 15000);
    CloseHandle(thread);
    ASSERT_TRUE(hand.clicked) << "the dialog did not appear in the worker";
    EXPECT_EQ(hand.owner, window);
    EXPECT_EQ(dispatched, 1) << "the host's window got its message during the call";
    // The snapshot was read anew after the dialog closed.
    EXPECT_EQ(CurrentFix32(worker_->xResolution), 300u);
    ScnCloseSource(worker_);
    worker_ = nullptr;
    ScnCloseManager();
    DestroyWindow(window);
}

}  // namespace
