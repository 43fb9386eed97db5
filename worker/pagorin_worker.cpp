// pagorin-worker.exe: serves the sources of its own architecture's Source
// Manager to an x64 PagorinA.dll, which starts it with the name of a pipe it
// has made. The worker is a host of the PagorinA.dll beside it like any
// other: each request becomes one call of an export, and each saved or
// failed image one report. It talks only to the process that started it and
// ends when that process does.
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <string>

#include "bridge/channel.h"
#include "pagorin.h"
#include "support/twain_facts.h"

using namespace pagorin::bridge;

namespace {

// Exit codes, for whoever looks at a worker that ended early.
enum Exit : int {
    kEnded = 0,         // the pipe closed: the library is done with us
    kBadArguments = 2,  // not started with one pipe name
    kNoParent = 3,      // the starting process cannot be found
    kNoPipe = 4,        // the pipe cannot be opened
    kWrongPeer = 5,     // the pipe's server is not the process that started us
    kWrongVersion = 6,  // the library speaks another version
};

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\pagorin-";

Channel channel;
std::map<std::uint32_t, SourceHandle*> sources;
std::uint32_t nextSource = 1;

// Signs of life of the thread that calls into the library, counted for the
// library's heartbeat: each message that thread takes off its queue (the
// library's loops and a driver's dialogs take them while they work) and
// each image reported. A driver stuck in a call takes none.
volatile LONG progress = 0;
DWORD servingThread = 0;

LRESULT CALLBACK CountMessage(int code, WPARAM wParam, LPARAM lParam) {
    InterlockedIncrement(&progress);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The request the reading thread has taken off the pipe, for the thread that
// serves it; never more than one under way.
struct Mailbox {
    CRITICAL_SECTION lock;
    // Woken for each request put in: a condition of the process's own,
    // which hands a request on without a round trip to Wine's server.
    CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
    std::deque<Bytes> requests;
    bool underWay = false;  // from its arrival until its answer is sent
    // The hook that counts the serving thread's messages, set by the
    // reading thread at the first heartbeat of a request and removed with
    // its answer. The library sends heartbeats only while a request lasts,
    // and its watch starts from the first heartbeat's answer, so messages
    // taken before need no counting; a request that ends sooner (most do,
    // and every batch of a quick scanner) spares each message of the
    // library's loops the few calls into Wine's server that a hook adds.
    HHOOK hook = nullptr;
} mailbox;

// The serving thread's messages (image reports and answers), sent in order
// by a thread of their own. Under Wine a write to the pipe is a round trip
// to the server, which wakes the library's thread waiting for it, and the
// writer often waits for that thread too: a tenth of a millisecond to half
// of one that the serving thread, which goes on with the next page, does not
// wait for. Handing a message on takes no call into the server (the lock and
// the condition are the process's own).
struct Outbox {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
    std::deque<Writer> messages;
    bool sending = false;  // the sending thread is writing one it took
} outbox;

// Queues a message after those before it. A worker that cannot even queue
// one ends, and the library sees it fail.
void Post(Writer&& message) {
    AcquireSRWLockExclusive(&outbox.lock);
    try {
        outbox.messages.push_back(std::move(message));
    } catch (const std::bad_alloc&) {
        ExitProcess(kEnded);
    }
    ReleaseSRWLockExclusive(&outbox.lock);
    WakeConditionVariable(&outbox.ready);
}

// The sending thread: a pipe that breaks means the library has gone, and
// so does the worker.
DWORD WINAPI SendPosted(LPVOID) {
    for (;;) {
        AcquireSRWLockExclusive(&outbox.lock);
        while (outbox.messages.empty()) {
            SleepConditionVariableSRW(&outbox.ready, &outbox.lock, INFINITE, 0);
        }
        const Writer message = std::move(outbox.messages.front());
        outbox.messages.pop_front();
        outbox.sending = true;
        ReleaseSRWLockExclusive(&outbox.lock);
        if (!channel.Send(message)) ExitProcess(kEnded);
        AcquireSRWLockExclusive(&outbox.lock);
        outbox.sending = false;
        ReleaseSRWLockExclusive(&outbox.lock);
    }
}

// Sends the answer of the request under way, which is then over: the library
// may send the next one as soon as it has read this. The serving thread,
// which has nothing else to do, writes it itself when every message before
// it has gone (the usual case: a batch's last report went while the source
// was disabled), and spares the library the sending thread's wake-up. Only
// this thread posts, so nothing can come between the look and the write.
void Answer(Writer&& answer) {
    EnterCriticalSection(&mailbox.lock);
    mailbox.underWay = false;
    HHOOK hook = mailbox.hook;
    mailbox.hook = nullptr;
    LeaveCriticalSection(&mailbox.lock);
    if (hook) UnhookWindowsHookEx(hook);
    AcquireSRWLockExclusive(&outbox.lock);
    const bool allSent = outbox.messages.empty() && !outbox.sending;
    ReleaseSRWLockExclusive(&outbox.lock);
    if (!allSent) {
        Post(std::move(answer));
    } else if (!channel.Send(answer)) {
        ExitProcess(kEnded);
    }
}

// Counts the serving thread's messages from now until the answer of the
// request under way; the reading thread's, at a heartbeat.
void CountMessagesOfThisRequest() {
    EnterCriticalSection(&mailbox.lock);
    if (mailbox.underWay && !mailbox.hook) {
        mailbox.hook = SetWindowsHookExW(WH_GETMESSAGE, CountMessage, nullptr, servingThread);
    }
    LeaveCriticalSection(&mailbox.lock);
}

// The process that started this one, from the system's own record.
DWORD ParentProcessId() noexcept {
    using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION information{};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &information,
                        sizeof information, nullptr) != 0) {
        return 0;
    }
    return static_cast<DWORD>(information.InheritedFromUniqueProcessId);
}

DWORD WINAPI EndWithParent(LPVOID parent) {
    WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
    ExitProcess(kEnded);
}

// Each saved or failed image, told to the library at once, in order.
void __cdecl Report(ULONG_PTR, TW_UINT32 reason, TW_UINT32 imageNumber, TW_INT32 pageIndex,
                    const char* fileName) {
    InterlockedIncrement(&progress);
    Writer report(Message::ImageReport);
    report.U32(reason).U32(imageNumber).I32(pageIndex).Text(fileName);
    Post(std::move(report));
}

// The handle as the library sees it: its first 161 bytes, then each slot
// with its copy's address zeroed, the copy's length and its bytes.
void WriteSnapshot(Writer& writer, const SourceHandle* handle) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(handle);
    constexpr std::size_t kHead = offsetof(SourceHandle, autoFeed);
    writer.Raw(bytes, kHead);
    for (int i = 0; i < 17; ++i) {
        CapSlot slot;
        std::memcpy(&slot, bytes + kHead + i * sizeof(CapSlot), sizeof slot);
        const bool list = slot.conType == TWON_ARRAY || slot.conType == TWON_ENUMERATION;
        const auto* copy = list ? static_cast<const std::uint8_t*>(slot.container) : nullptr;
        if (list) std::memset(slot.bytes, 0, sizeof slot.bytes);
        writer.Raw(&slot, sizeof slot);
        if (!copy) {
            writer.U32(0);
            continue;
        }
        // The copy holds its header and NumItems items of the type's width.
        TW_UINT16 itemType;
        TW_UINT32 numItems;
        std::memcpy(&itemType, copy, sizeof itemType);
        std::memcpy(&numItems, copy + pagorin::twain::kNumItemsAt, sizeof numItems);
        const std::uint64_t length = (slot.conType == TWON_ARRAY ? 6u : 14u) +
                                     std::uint64_t(pagorin::twain::ItemWidth(itemType)) * numItems;
        if (length > kMaxMessageBytes / 2) {
            writer.U32(0);
            continue;
        }
        writer.U32(static_cast<std::uint32_t>(length)).Raw(copy, static_cast<std::size_t>(length));
    }
}

SourceHandle* SourceOf(Reader& reader) {
    const auto found = sources.find(reader.U32());
    return found == sources.end() ? nullptr : found->second;
}

// The three bytes the host writes into its own handle, copied into ours.
void TakeOptionBytes(Reader& reader, SourceHandle* handle) {
    const std::uint8_t setupBlocked = reader.U8();
    const std::uint8_t showUI = reader.U8();
    const std::uint8_t showIndicators = reader.U8();
    if (!handle || !reader.ok()) return;
    handle->setupBlocked = setupBlocked;
    handle->showUI = showUI;
    handle->showIndicators = showIndicators;
}

std::wstring Wide(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<std::size_t>(units) : 1, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    return wide;
}

// One request, one answer of the same type. False when the request is not
// understood: the library is out of step and the worker ends.
bool Serve(const Bytes& body) {
    Reader reader(body);
    const auto type = static_cast<Message>(reader.U16());
    Writer answer(type);
    switch (type) {
    case Message::OpenManager: {
        const std::uint64_t window = reader.U64();
        TW_UINT16 numbers[4];
        for (TW_UINT16& number : numbers) number = reader.U16();
        std::string manufacturer, productFamily, productName;
        reader.Text(&manufacturer);
        reader.Text(&productFamily);
        reader.Text(&productName);
        if (!reader.ok()) return false;
        ScnSetFailureCallback(Report);
        // Window handles are the same number in 32-bit and 64-bit processes.
        answer.U16(ScnOpenManager(Report, 0, reinterpret_cast<HWND>(static_cast<ULONG_PTR>(window)),
                                  manufacturer.c_str(), productFamily.c_str(), productName.c_str(),
                                  numbers[0], numbers[1], numbers[2], numbers[3]));
        break;
    }
    case Message::CloseManager: answer.U16(ScnCloseManager()); break;
    case Message::ListSources: {
        int count = 0;
        TW_IDENTITY* list = ScnListSources(&count);
        if (!list || count <= 0) {
            answer.U16(TWRC_FAILURE).U32(0);
        } else {
            answer.U16(TWRC_SUCCESS).U32(static_cast<std::uint32_t>(count));
            answer.Raw(list, static_cast<std::size_t>(count) * sizeof(TW_IDENTITY));
        }
        if (list) GlobalFree(list);
        break;
    }
    case Message::SelectSource: answer.U16(ScnSelectSource()); break;
    case Message::OpenSource: {
        TW_IDENTITY identity;
        if (!reader.Raw(&identity, sizeof identity)) return false;
        SourceHandle* handle = nullptr;
        const TW_UINT16 result = ScnOpenSource(&identity, &handle);
        answer.U16(result);
        if (result == TWRC_SUCCESS) {
            const std::uint32_t number = nextSource++;
            sources[number] = handle;
            answer.U32(number);
            WriteSnapshot(answer, handle);
        }
        break;
    }
    case Message::CloseSource: {
        const std::uint32_t number = reader.U32();
        const auto found = sources.find(number);
        if (found != sources.end()) {
            ScnCloseSource(found->second);
            sources.erase(found);
        }
        answer.U16(TWRC_SUCCESS);
        break;
    }
    case Message::SetCapability: {
        SourceHandle* handle = SourceOf(reader);
        TakeOptionBytes(reader, handle);
        const std::uint32_t capability = reader.U32();
        const std::uint8_t valueBytes = reader.U8();
        std::uint8_t value[4];
        reader.Raw(value, sizeof value);
        if (!reader.ok() || !handle) return false;
        answer.U16(ScnSetCapability(handle, capability, valueBytes ? value : nullptr));
        WriteSnapshot(answer, handle);
        break;
    }
    case Message::ShowSetup: {
        SourceHandle* handle = SourceOf(reader);
        TakeOptionBytes(reader, handle);
        if (!reader.ok() || !handle) return false;
        answer.U8(ScnShowSetup(handle));
        WriteSnapshot(answer, handle);
        break;
    }
    case Message::Acquire: {
        SourceHandle* handle = SourceOf(reader);
        TakeOptionBytes(reader, handle);
        std::string folder, path;
        reader.Text(&folder);
        reader.Text(&path);
        const std::int32_t saveMode = reader.I32();
        const std::int32_t fileFormat = reader.I32();
        const std::int32_t quality = reader.I32();
        if (!reader.ok() || !handle) return false;
        // Relative names mean what they mean to the host. The folder is set
        // only when it changed (a driver may have moved it): setting it
        // opens it each time.
        const std::wstring wanted = Wide(folder);
        wchar_t current[MAX_PATH];
        const DWORD currentLength = GetCurrentDirectoryW(MAX_PATH, current);
        if (currentLength == 0 || currentLength >= MAX_PATH ||
            std::wcscmp(wanted.c_str(), current) != 0) {
            SetCurrentDirectoryW(wanted.c_str());
        }
        answer.I32(ScnAcquire(handle, path.c_str(), 3, ScnOptSaveMode, saveMode, ScnOptFileFormat,
                              fileFormat, ScnOptQuality, quality));
        break;
    }
    case Message::SetBlankSkip: {
        SourceHandle* handle = SourceOf(reader);
        const std::int32_t level = reader.I32();
        if (!reader.ok() || !handle) return false;
        answer.U16(ScnSetBlankPageSkip(handle, level));
        break;
    }
    case Message::SetTransferMode: {
        SourceHandle* handle = SourceOf(reader);
        const std::uint32_t mode = reader.U32();
        if (!reader.ok() || !handle) return false;
        answer.U16(ScnSetTransferMode(handle, mode));
        break;
    }
    default: return false;
    }
    Answer(std::move(answer));
    return true;
}

// Whether a window of this process shows that a person may be acting on: a
// driver's dialog, its scanning interface or its progress window. While one
// shows, the library does not take a slow call for a hung one.
BOOL CALLBACK FindShownWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && IsWindowEnabled(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

bool WindowShows() noexcept {
    bool found = false;
    EnumWindows(FindShownWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The reading thread: answers each heartbeat at once, whatever the serving
// thread is doing, and hands every other message to it. When the pipe ends
// (the library closed it, or ended us), so does the process, even with the
// serving thread stuck in a driver.
DWORD WINAPI ReadRequests(LPVOID parent) {
    Bytes body;
    while (channel.Receive(&body, INFINITE, Waiting::Plain, static_cast<HANDLE>(parent)) ==
           Received::Message) {
        if (TypeOf(body) == static_cast<std::uint16_t>(Message::Heartbeat)) {
            Reader beat(body);
            beat.U16();
            const std::uint32_t sequence = beat.U32();
            if (!beat.ok() || !beat.AtEnd()) break;
            CountMessagesOfThisRequest();
            const auto count =
                static_cast<std::uint32_t>(InterlockedCompareExchange(&progress, 0, 0));
            channel.Send(
                Writer(Message::Heartbeat).U32(sequence).U32(count).U8(WindowShows() ? 1 : 0));
            continue;
        }
        EnterCriticalSection(&mailbox.lock);
        // The library sends a request only after the answer to the last:
        // one still under way means it is out of step.
        if (mailbox.underWay) {
            LeaveCriticalSection(&mailbox.lock);
            break;
        }
        mailbox.underWay = true;
        try {
            mailbox.requests.push_back(std::move(body));
        } catch (const std::bad_alloc&) {
            LeaveCriticalSection(&mailbox.lock);
            break;
        }
        LeaveCriticalSection(&mailbox.lock);
        WakeConditionVariable(&mailbox.ready);
        body = Bytes();
    }
    ExitProcess(kEnded);
}

int Run() {
    int argumentCount = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
    if (!arguments || argumentCount != 2 ||
        std::wcsncmp(arguments[1], kPipePrefix, std::wcslen(kPipePrefix)) != 0 ||
        std::wcslen(arguments[1]) > 100) {
        return kBadArguments;
    }
    const std::wstring pipeName = arguments[1];
    LocalFree(arguments);

    const DWORD parentId = ParentProcessId();
    HANDLE parent = parentId ? OpenProcess(SYNCHRONIZE, FALSE, parentId) : nullptr;
    if (!parent) return kNoParent;
    HANDLE watcher = CreateThread(nullptr, 0, EndWithParent, parent, 0, nullptr);
    if (!watcher) return kNoParent;
    CloseHandle(watcher);

    // Identification only: the server may learn who we are, never act as us.
    HANDLE pipe = CreateFileW(
        pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return kNoPipe;
    channel.Reset(pipe);
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId) || serverId != parentId) return kWrongPeer;

    switch (ExchangeHello(channel, 30000, parent)) {
    case Hello::Agreed: break;
    case Hello::Ended: return kEnded;
    case Hello::Mismatch: return kWrongVersion;
    }

    InitializeCriticalSection(&mailbox.lock);
    servingThread = GetCurrentThreadId();
    HANDLE sender = CreateThread(nullptr, 0, SendPosted, nullptr, 0, nullptr);
    if (!sender) return kEnded;
    CloseHandle(sender);
    HANDLE reader = CreateThread(nullptr, 0, ReadRequests, parent, 0, nullptr);
    if (!reader) return kEnded;
    CloseHandle(reader);
    // This thread serves the requests one at a time, as the library sends
    // them; the reading thread ends the process.
    for (;;) {
        EnterCriticalSection(&mailbox.lock);
        while (mailbox.requests.empty()) {
            SleepConditionVariableCS(&mailbox.ready, &mailbox.lock, INFINITE);
        }
        const Bytes body = std::move(mailbox.requests.front());
        mailbox.requests.pop_front();
        LeaveCriticalSection(&mailbox.lock);
        if (!Serve(body)) ExitProcess(kEnded);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return Run();
}
