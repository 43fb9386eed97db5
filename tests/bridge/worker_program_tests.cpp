// The worker program on its own: whom it talks to, and what it says first.
// Each case starts it the way the library does, or nearly, and reads its exit
// code and what it wrote to the pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The worker's exit codes for a refusal.
constexpr DWORD kBadArguments = 2;
constexpr DWORD kWrongPeer = 5;
constexpr DWORD kWrongVersion = 6;

std::wstring WorkerProgram() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.rfind(L'\\') + 1) + L"x86\\pagorin-worker.exe";
}

std::wstring FreshPipeName() {
    static int made = 0;
    return L"\\\\.\\pipe\\pagorin-test" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++made);
}

HANDLE MakePipe(const std::wstring& name) {
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
}

// Starts the worker; with `parent`, as that process's child instead of ours.
HANDLE StartWorker(const std::wstring& arguments, HANDLE parent = nullptr) {
    const std::wstring program = WorkerProgram();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    SIZE_T listBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
    std::string list(listBytes, '\0');
    if (parent) {
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
        if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &listBytes) ||
            !UpdateProcThreadAttribute(startup.lpAttributeList, 0,
                                       PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof parent,
                                       nullptr, nullptr)) {
            return nullptr;
        }
    }
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   parent ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                   &startup.StartupInfo, &started);
    if (parent) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!ok) return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

DWORD ExitCodeOf(HANDLE process) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

TEST(WorkerProgram, RefusesToStartWithoutOnePipeName) {
    const wchar_t* const cases[] = {
        L"",                                               // nothing
        L"\\\\.\\pipe\\pagorin-a \\\\.\\pipe\\pagorin-b",  // two names
        L"\\\\.\\pipe\\other",                             // not the library's kind of name
        L"\\\\server\\pipe\\pagorin-a",                    // another machine's pipe
    };
    for (const wchar_t* arguments : cases) {
        SCOPED_TRACE(std::string(arguments, arguments + std::wcslen(arguments)));
        HANDLE worker = StartWorker(arguments);
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(ExitCodeOf(worker), kBadArguments);
    }
}

TEST(WorkerProgram, RefusesAPipeThatItsParentDidNotMake) {
    const std::wstring name = FreshPipeName();
    HANDLE pipe = MakePipe(name);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // A process that stands in as the worker's parent, while this one serves
    // the pipe.
    std::wstring idle = L"\"" + WorkerProgram() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION other{};
    ASSERT_TRUE(CreateProcessW(WorkerProgram().c_str(), idle.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &other));
    HANDLE worker = StartWorker(name, other.hProcess);
    ASSERT_NE(worker, nullptr);
    ConnectNamedPipe(pipe, nullptr);
    EXPECT_EQ(ExitCodeOf(worker), kWrongPeer);
    // It said nothing before it left.
    char byte = 0;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(pipe, &byte, 1, &read, nullptr));
    EXPECT_EQ(read, 0u);
    TerminateProcess(other.hProcess, 0);
    CloseHandle(other.hThread);
    CloseHandle(other.hProcess);
    CloseHandle(pipe);
}

// The worker's hello: length 10, type 1, the magic and the version.
TEST(WorkerProgram, SaysHelloAndLeavesOnAnotherVersion) {
    const std::wstring name = FreshPipeName();
    HANDLE pipe = MakePipe(name);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    HANDLE worker = StartWorker(name);
    ASSERT_NE(worker, nullptr);
    ConnectNamedPipe(pipe, nullptr);

    unsigned char hello[14] = {};
    DWORD read = 0;
    for (DWORD part = 0; read < sizeof hello; read += part) {
        ASSERT_TRUE(ReadFile(pipe, hello + read, sizeof hello - read, &part, nullptr));
    }
    const unsigned char expected[14] = {10, 0, 0, 0, 1, 0, 'P', 'G', 'R', 'W', 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(hello, expected, sizeof hello), 0);

    unsigned char answer[14];
    std::memcpy(answer, expected, sizeof answer);
    answer[10] = 3;  // a version the worker does not speak
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, answer, sizeof answer, &written, nullptr));
    EXPECT_EQ(ExitCodeOf(worker), kWrongVersion);
    CloseHandle(pipe);
}

// After the hello, a heartbeat (type 14, a sequence number) is answered at
// once with the same sequence, the progress count and whether a window of
// the worker shows.
TEST(WorkerProgram, AnswersAHeartbeat) {
    const std::wstring name = FreshPipeName();
    HANDLE pipe = MakePipe(name);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    HANDLE worker = StartWorker(name);
    ASSERT_NE(worker, nullptr);
    ConnectNamedPipe(pipe, nullptr);
    auto readAll = [pipe](unsigned char* bytes, DWORD size) {
        DWORD read = 0;
        for (DWORD part = 0; read < size; read += part) {
            if (!ReadFile(pipe, bytes + read, size - read, &part, nullptr) || part == 0) break;
        }
        return read;
    };
    unsigned char hello[14];
    ASSERT_EQ(readAll(hello, sizeof hello), sizeof hello);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, hello, sizeof hello, &written, nullptr));

    const unsigned char heartbeat[10] = {6, 0, 0, 0, 14, 0, 0x78, 0x56, 0x34, 0x12};
    ASSERT_TRUE(WriteFile(pipe, heartbeat, sizeof heartbeat, &written, nullptr));
    unsigned char beat[15] = {};
    ASSERT_EQ(readAll(beat, sizeof beat), sizeof beat);
    const unsigned char expected[10] = {11, 0, 0, 0, 14, 0, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(beat, expected, sizeof expected), 0);
    EXPECT_EQ(beat[14], 0) << "no window of the worker shows";

    // The pipe closed: the worker is done.
    CloseHandle(pipe);
    EXPECT_EQ(ExitCodeOf(worker), 0u);
}

}  // namespace
