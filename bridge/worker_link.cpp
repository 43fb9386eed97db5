// The x64 library's side of the worker: starting it, the pipe it connects
// to, and every export's request for a worker source. One worker serves one
// connection; it is started by ScnOpenManager and ended by ScnCloseManager,
// or by the first failure of its pipe, after which the next call that needs
// it starts a fresh one.
#include "bridge/bridge.h"

#include <bcrypt.h>

#include <cstring>
#include <new>
#include <string>

#include "bridge/channel.h"
#include "manager/manager_state.h"
#include "source/capability_containers.h"
#include "source/capability_set.h"
#include "source/source_extras.h"
#include "source/source_handle.h"
#include "support/unique_handle.h"

namespace pagorin::bridge {
namespace {

// The worker's program, in a folder of its own beside this library, since
// its 32-bit DLLs have the same names as the x64 ones.
constexpr wchar_t kWorkerProgram[] = L"x86\\pagorin-worker.exe";
constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\pagorin-";

// How long a worker may take to start and connect, and to answer a request
// that involves no person. Acquisitions and the settings dialog wait on a
// person and have no limit of their own; they end when the worker does, or
// when the call in it makes no progress (ScnSetWorkerTimeout).
constexpr DWORD kConnectTimeoutMs = 20000;
constexpr DWORD kReplyTimeoutMs = 30000;
// After its pipe closes a worker ends by itself; this is how long it gets.
constexpr DWORD kExitTimeoutMs = 3000;

// What the worker is given for its own connection, kept for a fresh worker.
struct ManagerArguments {
    std::uint64_t parentWindow = 0;
    std::string manufacturer, productFamily, productName;
    TW_UINT16 numbers[4] = {};
};

struct WorkerSource {
    SourceHandle* handle;
    std::uint32_t number;      // the worker's name for it
    std::uint32_t generation;  // the worker that opened it
};

struct Session {
    bool configured = false;  // a worker program exists and a connection is open
    ManagerArguments arguments;
    UniqueKernel process;
    DWORD processId = 0;
    Channel channel;
    UniqueKernel connectEvent;
    OVERLAPPED connect{};
    bool connecting = false;
    bool ready = false;
    bool busy = false;  // a request is under way: a callback cannot start another
    TW_UINT16 managerResult = TWRC_FAILURE;  // the worker's own ScnOpenManager
    std::uint32_t generation = 1;
    IdentityList listed;  // the worker's last listing, its own Ids
    std::vector<WorkerSource, HeapAllocator<WorkerSource>> sources;
};

Session session;

// Full path of the worker program beside this module; false when it is not
// there or the path does not fit.
bool WorkerPath(wchar_t (&path)[MAX_PATH]) noexcept {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&session), &self)) {
        return false;
    }
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    wchar_t* slash = std::wcsrchr(path, L'\\');
    if (!slash) return false;
    const std::size_t folder = static_cast<std::size_t>(slash - path) + 1;
    const std::size_t name = sizeof kWorkerProgram / sizeof kWorkerProgram[0];
    if (folder + name > MAX_PATH) return false;
    std::wmemcpy(path + folder, kWorkerProgram, name);
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// \\.\pipe\pagorin- and 128 random bits in hex: a name nobody can guess.
bool RandomPipeName(wchar_t (&name)[64]) noexcept {
    std::uint8_t random[16];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return false;
    }
    const std::size_t prefix = sizeof kPipePrefix / sizeof kPipePrefix[0] - 1;
    std::wmemcpy(name, kPipePrefix, prefix);
    for (std::size_t i = 0; i < sizeof random; ++i) {
        name[prefix + 2 * i] = L"0123456789abcdef"[random[i] >> 4];
        name[prefix + 2 * i + 1] = L"0123456789abcdef"[random[i] & 15];
    }
    name[prefix + 2 * sizeof random] = L'\0';
    return true;
}

// A security descriptor whose DACL lets the current user alone in. The ACL
// and the user's SID live in `storage`.
bool UserOnlySecurity(SECURITY_DESCRIPTOR* descriptor, HeapPtr<std::uint8_t>* storage) noexcept {
    HANDLE tokenHandle = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tokenHandle)) return false;
    const UniqueKernel token(tokenHandle);
    DWORD userBytes = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &userBytes);
    if (userBytes == 0 || userBytes > 4096) return false;
    constexpr DWORD kAclBytes = 256;
    HeapPtr<std::uint8_t> block(
        static_cast<std::uint8_t*>(HeapAllocateZeroed(userBytes + kAclBytes)));
    if (!block) return false;
    auto* user = reinterpret_cast<TOKEN_USER*>(block.get());
    if (!GetTokenInformation(token.get(), TokenUser, user, userBytes, &userBytes)) return false;
    PSID sid = user->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(block.get() + ((userBytes + 7) & ~7u));
    const DWORD aclBytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    if (aclBytes > kAclBytes - 8 || !InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(descriptor, sid, FALSE)) {
        return false;
    }
    SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    *storage = std::move(block);
    return true;
}

// Ends the worker: its pipe closes, so a living worker leaves its loop and
// exits; one that does not in time is ended. Its sources' handles stay the
// host's to close, and answer every later call with a failure.
void StopWorker() noexcept {
    session.channel.Close();
    session.connectEvent.reset();
    session.connecting = false;
    session.ready = false;
    session.busy = false;
    if (session.process) {
        if (WaitForSingleObject(session.process.get(), kExitTimeoutMs) != WAIT_OBJECT_0) {
            TerminateProcess(session.process.get(), 1);
            WaitForSingleObject(session.process.get(), kExitTimeoutMs);
        }
        session.process.reset();
    }
    session.processId = 0;
    ++session.generation;
}

// Creates the pipe and starts the worker with its name; the connection is
// awaited by Connect.
bool LaunchWorker() noexcept {
    wchar_t program[MAX_PATH];
    wchar_t pipeName[64];
    if (!WorkerPath(program) || !RandomPipeName(pipeName)) return false;

    SECURITY_DESCRIPTOR descriptor;
    HeapPtr<std::uint8_t> securityStorage;
    if (!UserOnlySecurity(&descriptor, &securityStorage)) return false;
    SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
    // One instance, which must be the first of its name: a process that
    // made the name first makes this fail rather than stand in for us.
    HANDLE pipe = CreateNamedPipeW(
        pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, &security);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    session.channel.Reset(pipe);
    session.connectEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!session.channel.IsOpen() || !session.connectEvent) {
        StopWorker();
        return false;
    }
    session.connect = OVERLAPPED{};
    session.connect.hEvent = session.connectEvent.get();
    if (ConnectNamedPipe(pipe, &session.connect)) {
        SetEvent(session.connectEvent.get());
    } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
        SetEvent(session.connectEvent.get());
    } else if (GetLastError() != ERROR_IO_PENDING) {
        StopWorker();
        return false;
    }
    session.connecting = true;

    // "<program>" <pipe name>
    wchar_t commandLine[MAX_PATH + 80];
    const std::size_t programLength = std::wcslen(program);
    const std::size_t nameLength = std::wcslen(pipeName);
    commandLine[0] = L'"';
    std::wmemcpy(commandLine + 1, program, programLength);
    commandLine[programLength + 1] = L'"';
    commandLine[programLength + 2] = L' ';
    std::wmemcpy(commandLine + programLength + 3, pipeName, nameLength + 1);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
        StopWorker();
        return false;
    }
    CloseHandle(started.hThread);
    session.process.reset(started.hProcess);
    session.processId = started.dwProcessId;
    return true;
}

// Waits for the worker to connect, makes sure the peer is the worker this
// library started, and exchanges the hello. False, with the worker ended,
// on any failure.
bool Connect() noexcept {
    const DWORD deadline = GetTickCount() + kConnectTimeoutMs;
    for (;;) {
        HANDLE handles[2] = {session.connectEvent.get(), session.process.get()};
        const DWORD left =
            static_cast<LONG>(deadline - GetTickCount()) > 0 ? deadline - GetTickCount() : 0;
        if (WaitForMultipleObjects(2, handles, FALSE, left) != WAIT_OBJECT_0) {
            CancelIo(session.channel.Pipe());
            return false;
        }
        DWORD ignored = 0;
        GetOverlappedResult(session.channel.Pipe(), &session.connect, &ignored, FALSE);
        ULONG clientId = 0;
        if (GetNamedPipeClientProcessId(session.channel.Pipe(), &clientId) &&
            clientId == session.processId) {
            break;
        }
        // Someone else reached the pipe first: sent away, and the worker's
        // turn is awaited again.
        DisconnectNamedPipe(session.channel.Pipe());
        ResetEvent(session.connectEvent.get());
        session.connect = OVERLAPPED{};
        session.connect.hEvent = session.connectEvent.get();
        if (!ConnectNamedPipe(session.channel.Pipe(), &session.connect) &&
            GetLastError() != ERROR_IO_PENDING) {
            if (GetLastError() != ERROR_PIPE_CONNECTED) return false;
            SetEvent(session.connectEvent.get());
        }
    }
    session.connecting = false;

    if (ExchangeHello(session.channel, kReplyTimeoutMs, session.process.get()) != Hello::Agreed)
        return false;

    const ManagerArguments& arguments = session.arguments;
    Bytes body;
    Writer open(Message::OpenManager);
    open.U64(arguments.parentWindow);
    for (TW_UINT16 number : arguments.numbers) open.U16(number);
    open.Text(arguments.manufacturer.c_str())
        .Text(arguments.productFamily.c_str())
        .Text(arguments.productName.c_str());
    if (!session.channel.Send(open) ||
        session.channel.Receive(&body, kReplyTimeoutMs, Waiting::Plain, session.process.get()) !=
            Received::Message ||
        TypeOf(body) != static_cast<std::uint16_t>(Message::OpenManager)) {
        return false;
    }
    // A worker whose own Source Manager refused stays: it lists nothing.
    Reader reader(body);
    reader.U16();
    session.managerResult = reader.U16();
    if (!reader.ok()) return false;
    session.ready = true;
    return true;
}

// A worker ready for a request: the one started, or a fresh one when the
// last has gone. False when there is none to be had, or a request is
// already under way (a host callback calling back in).
bool EnsureWorker() noexcept {
    if (!session.configured || session.busy) return false;
    if (session.ready && session.channel.IsOpen()) return true;
    if (!session.connecting) {
        StopWorker();
        if (!LaunchWorker()) return false;
    }
    if (!Connect()) {
        StopWorker();
        return false;
    }
    return true;
}

// How a request ended.
enum class Outcome {
    Answered,  // its answer came
    Failed,    // the worker died, broke the pipe or said something out of step
    Hung,      // the call in the worker made no progress for WorkerTimeoutMs()
};

// How often the library asks the worker, while a request is under way,
// whether the call in it makes progress.
constexpr DWORD kHeartbeatMs = 500;

// Sends a request and waits for its answer, of the same type. Image reports
// that come first go to onReport. While it waits, a heartbeat each
// kHeartbeatMs asks the worker's own thread for its progress count and
// whether a window of the worker shows; a call that makes no progress for
// WorkerTimeoutMs() with no window showing is hung. A request with a time
// limit (requests that involve no person) fails after it as well. Anything
// but an answer ends the worker.
template <typename OnReport>
Outcome Request(const Writer& request, Bytes* answer, DWORD timeoutMs, Waiting waiting,
                OnReport&& onReport) noexcept {
    session.busy = true;
    Outcome outcome = Outcome::Failed;
    if (session.channel.Send(request)) {
        const std::uint16_t type = request.type();
        const DWORD start = GetTickCount();
        DWORD lastProgress = start;
        bool heardProgress = false;
        std::uint32_t progress = 0;
        std::uint32_t sequence = 0;
        for (;;) {
            const DWORD now = GetTickCount();
            const DWORD hangAfter = WorkerTimeoutMs();
            if (timeoutMs != INFINITE && now - start >= timeoutMs) break;
            if (hangAfter != INFINITE && now - lastProgress >= hangAfter) {
                outcome = Outcome::Hung;
                break;
            }
            const Received received =
                session.channel.Receive(answer, kHeartbeatMs, waiting, session.process.get());
            if (received == Received::TimedOut) {
                if (!session.channel.IsOpen() ||
                    !session.channel.Send(Writer(Message::Heartbeat).U32(++sequence))) {
                    break;
                }
                continue;
            }
            if (received != Received::Message) break;
            const std::uint16_t got = TypeOf(*answer);
            if (got == static_cast<std::uint16_t>(Message::Heartbeat)) {
                Reader beat(*answer);
                beat.U16();
                beat.U32();
                const std::uint32_t count = beat.U32();
                const std::uint8_t windowShows = beat.U8();
                if (!beat.ok() || !beat.AtEnd()) break;
                if (windowShows || !heardProgress || count != progress)
                    lastProgress = GetTickCount();
                heardProgress = true;
                progress = count;
                continue;
            }
            if (got == static_cast<std::uint16_t>(Message::ImageReport)) {
                if (!onReport(*answer)) break;
                lastProgress = GetTickCount();
                continue;
            }
            if (got == type) outcome = Outcome::Answered;
            break;
        }
    }
    session.busy = false;
    if (outcome == Outcome::Hung && session.process) {
        // A thread stuck in a driver would not let the worker leave by
        // itself.
        TerminateProcess(session.process.get(), 1);
    }
    if (outcome != Outcome::Answered) StopWorker();
    return outcome;
}

bool Request(const Writer& request, Bytes* answer) noexcept {
    return Request(request, answer, kReplyTimeoutMs, Waiting::Plain,
                   [](const Bytes&) { return false; }) == Outcome::Answered;
}

WorkerSource* FindSource(const SourceHandle* handle) noexcept {
    for (WorkerSource& source : session.sources) {
        if (source.handle == handle) return &source;
    }
    return nullptr;
}

// The source's worker when it is still the one that opened it.
bool Reachable(const WorkerSource& source) noexcept {
    return source.generation == session.generation && EnsureWorker();
}

// The snapshot a worker sends: the handle's first 161 bytes (option bytes,
// identity, flags), then each slot's 24 bytes with the copy's address
// zeroed, its copy's length and the copy's bytes. Written into the handle
// only once all of it has been read; `all` takes the option bytes too.
bool ReadSnapshot(Reader& reader, SourceHandle* handle, bool all) noexcept {
    constexpr std::size_t kHead = offsetof(SourceHandle, autoFeed);
    constexpr int kSlots = 17;
    std::uint8_t head[kHead];
    reader.Raw(head, kHead);
    CapSlot slots[kSlots];
    std::memset(slots, 0, sizeof slots);
    bool ok = reader.ok();
    for (int i = 0; ok && i < kSlots; ++i) {
        CapSlot slot;
        reader.Raw(&slot, sizeof slot);
        const std::uint32_t copyBytes = reader.U32();
        const std::uint8_t* copy = reader.Take(copyBytes);
        if (!reader.ok()) break;
        if (slot.conType == TWON_ARRAY || slot.conType == TWON_ENUMERATION) {
            std::memset(slot.bytes, 0, sizeof slot.bytes);
            if (copyBytes != 0) {
                HeapPtr<std::uint8_t> owned;
                switch (CopyListContainer({copy, copyBytes}, slot.conType, &owned)) {
                case CopyOutcome::Copied: slot.container = owned.release(); break;
                case CopyOutcome::NoMemory: std::memset(&slot, 0, sizeof slot); break;
                case CopyOutcome::Malformed: ok = false; break;
                }
            }
        } else if (copyBytes != 0) {
            ok = false;
        }
        slots[i] = slot;
    }
    ok = ok && reader.ok();
    if (!ok) {
        for (CapSlot& slot : slots) ReleaseCapSlot(&slot);
        return false;
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(handle);
    if (all) {
        std::memcpy(bytes, head, kHead);
    } else {
        // The option bytes are the host's.
        std::memcpy(bytes + offsetof(SourceHandle, identity),
                    head + offsetof(SourceHandle, identity), sizeof(TW_IDENTITY));
        bytes[offsetof(SourceHandle, uiOnlySupported)] =
            head[offsetof(SourceHandle, uiOnlySupported)];
        bytes[offsetof(SourceHandle, uiControllable)] =
            head[offsetof(SourceHandle, uiControllable)];
    }
    auto* handleSlots = reinterpret_cast<CapSlot*>(bytes + kHead);
    for (int i = 0; i < kSlots; ++i) {
        CapSlot old;
        std::memcpy(&old, &handleSlots[i], sizeof old);
        ReleaseCapSlot(&old);
        std::memcpy(&handleSlots[i], &slots[i], sizeof slots[i]);
    }
    return true;
}

Writer& OptionBytes(Writer& writer, const SourceHandle* handle) noexcept {
    return writer.U8(handle->setupBlocked).U8(handle->showUI).U8(handle->showIndicators);
}

// The host's current folder in UTF-8: the worker resolves relative file
// names from it, as the host would.
bool CurrentFolder(char (&folder)[4 * MAX_PATH]) noexcept {
    wchar_t wide[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, wide);
    if (length == 0 || length >= MAX_PATH) return false;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, folder, sizeof folder, nullptr, nullptr) > 0;
}

}  // namespace

void StartWorker(HWND parentWindow, const char* manufacturer, const char* productFamily,
                 const char* productName, TW_UINT32 versionMajor, TW_UINT32 versionMinor,
                 TW_UINT32 language, TW_UINT32 country) noexcept {
    EndWorker();
    wchar_t program[MAX_PATH];
    if (!WorkerPath(program)) return;
    ManagerArguments& arguments = session.arguments;
    try {
        arguments.manufacturer = manufacturer ? manufacturer : "";
        arguments.productFamily = productFamily ? productFamily : "";
        arguments.productName = productName ? productName : "";
    } catch (const std::bad_alloc&) {
        return;
    }
    arguments.parentWindow = reinterpret_cast<std::uintptr_t>(parentWindow);
    const TW_UINT32 numbers[4] = {versionMajor, versionMinor, language, country};
    for (int i = 0; i < 4; ++i) arguments.numbers[i] = static_cast<TW_UINT16>(numbers[i]);
    session.configured = true;
    // Started now, so that its start-up overlaps the host's next steps.
    LaunchWorker();
}

void EndWorker() noexcept {
    if (!session.configured) return;
    if (session.ready && !session.busy) {
        Bytes answer;
        Request(Writer(Message::CloseManager), &answer);
    }
    StopWorker();
    session.configured = false;
    session.listed.clear();
}

bool HasWorker() noexcept {
    return session.configured;
}

TW_UINT16 WorkerManagerResult() noexcept {
    return EnsureWorker() ? session.managerResult : TWRC_FAILURE;
}

bool AppendWorkerSources(IdentityList* list) noexcept {
    Bytes answer;
    if (!EnsureWorker() || !Request(Writer(Message::ListSources), &answer)) return false;
    Reader reader(answer);
    reader.U16();
    const std::uint16_t result = reader.U16();
    const std::uint32_t count = reader.U32();
    if (!reader.ok() || result != TWRC_SUCCESS || count == 0 || count > kMaxSources ||
        reader.Left() != std::size_t(count) * sizeof(TW_IDENTITY)) {
        return false;
    }
    try {
        session.listed.resize(count);
        reader.Raw(session.listed.data(), count * sizeof(TW_IDENTITY));
        for (std::uint32_t i = 0; i < count; ++i) {
            TW_IDENTITY identity = session.listed[i];
            identity.Id = kWorkerIdMark | i;
            list->push_back(identity);
        }
    } catch (const std::bad_alloc&) {
        session.listed.clear();
        return false;
    }
    return true;
}

bool IsWorkerIdentity(const TW_IDENTITY* identity) noexcept {
    if (!session.configured || !identity || !(identity->Id & kWorkerIdMark)) return false;
    const TW_UINT32 index = identity->Id & ~kWorkerIdMark;
    return index < session.listed.size() &&
           std::memcmp(identity->ProductName, session.listed[index].ProductName,
                       sizeof identity->ProductName) == 0;
}

bool IsWorkerSource(const SourceHandle* handle) noexcept {
    return handle && FindSource(handle) != nullptr;
}

TW_UINT16 OpenWorkerSource(const TW_IDENTITY* identity, SourceHandle** handleOut) noexcept {
    if (!identity || !handleOut || !IsWorkerIdentity(identity)) return TWRC_FAILURE;
    // The worker's own identity of the source, its own Id included.
    const TW_IDENTITY original = session.listed[identity->Id & ~kWorkerIdMark];
    HeapPtr<SourceHandle> handle(AllocateSourceHandle());
    if (!handle) return TWRC_FAILURE;
    try {
        session.sources.reserve(session.sources.size() + 1);
    } catch (const std::bad_alloc&) {
        return TWRC_FAILURE;
    }
    Bytes answer;
    if (!EnsureWorker() ||
        !Request(Writer(Message::OpenSource).Raw(&original, sizeof original), &answer)) {
        return TWRC_FAILURE;
    }
    Reader reader(answer);
    reader.U16();
    const TW_UINT16 result = reader.U16();
    if (!reader.ok()) return TWRC_FAILURE;
    if (result != TWRC_SUCCESS) return result;
    const std::uint32_t number = reader.U32();
    if (!ReadSnapshot(reader, handle.get(), true)) {
        // The worker holds the source open: it is told to close it.
        Request(Writer(Message::CloseSource).U32(number), &answer);
        return TWRC_FAILURE;
    }
    session.sources.push_back({handle.get(), number, session.generation});
    *handleOut = handle.release();
    return TWRC_SUCCESS;
}

void CloseWorkerSource(SourceHandle* handle) noexcept {
    WorkerSource* source = FindSource(handle);
    if (!source) return;
    const WorkerSource closed = *source;
    session.sources.erase(session.sources.begin() + (source - session.sources.data()));
    if (closed.generation == session.generation && session.ready && !session.busy) {
        Bytes answer;
        Request(Writer(Message::CloseSource).U32(closed.number), &answer);
    }
    for (int i = 0; i < 17; ++i) {
        ReleaseCapSlot(reinterpret_cast<CapSlot*>(reinterpret_cast<std::uint8_t*>(handle) +
                                                  offsetof(SourceHandle, autoFeed)) +
                       i);
    }
    HeapRelease(handle);
}

TW_UINT16 SetWorkerCapability(SourceHandle* handle, TW_UINT32 capability,
                              const void* newValue) noexcept {
    WorkerSource* source = FindSource(handle);
    if (!source || !Reachable(*source)) return TWRC_FAILURE;
    // Only the bytes the library reads for this capability: the host may
    // have handed a 16-bit variable.
    const std::size_t valueBytes =
        newValue ? SettableValueBytes(static_cast<TW_UINT16>(capability & 0xFFFF)) : 0;
    std::uint8_t value[4] = {};
    if (valueBytes) std::memcpy(value, newValue, valueBytes);
    Writer request(Message::SetCapability);
    request.U32(source->number);
    OptionBytes(request, handle)
        .U32(capability)
        .U8(static_cast<std::uint8_t>(valueBytes))
        .Raw(value, sizeof value);
    Bytes answer;
    if (!Request(request, &answer)) return TWRC_FAILURE;
    Reader reader(answer);
    reader.U16();
    const TW_UINT16 result = reader.U16();
    if (!ReadSnapshot(reader, handle, false)) return TWRC_FAILURE;
    return result;
}

unsigned char ShowWorkerSetup(SourceHandle* handle) noexcept {
    WorkerSource* source = FindSource(handle);
    if (!source || !Reachable(*source)) return 0;
    Writer request(Message::ShowSetup);
    request.U32(source->number);
    OptionBytes(request, handle);
    Bytes answer;
    // A person is at the dialog: no time limit, and the host's windows go
    // on working.
    if (Request(request, &answer, INFINITE, Waiting::Dispatch,
                [](const Bytes&) { return false; }) != Outcome::Answered) {
        return 0;
    }
    Reader reader(answer);
    reader.U16();
    const std::uint8_t shown = reader.U8();
    if (!ReadSnapshot(reader, handle, false)) return 0;
    return shown;
}

TW_UINT16 SetWorkerBlankSkip(SourceHandle* handle, std::int32_t level) noexcept {
    WorkerSource* source = FindSource(handle);
    if (!source || !Reachable(*source)) return TWRC_FAILURE;
    Bytes answer;
    if (!Request(Writer(Message::SetBlankSkip).U32(source->number).I32(level), &answer)) {
        return TWRC_FAILURE;
    }
    Reader reader(answer);
    reader.U16();
    const TW_UINT16 result = reader.U16();
    return reader.ok() ? result : TWRC_FAILURE;
}

TW_UINT16 SetWorkerTransferMode(SourceHandle* handle, TW_UINT32 mode) noexcept {
    WorkerSource* source = FindSource(handle);
    if (!source || !Reachable(*source)) return TWRC_FAILURE;
    Writer request(Message::SetTransferMode);
    request.U32(source->number).U32(mode);
    Bytes answer;
    if (!Request(request, &answer)) return TWRC_FAILURE;
    Reader reader(answer);
    reader.U16();
    const TW_UINT16 result = reader.U16();
    return reader.ok() ? result : TWRC_FAILURE;
}

int AcquireWithWorker(SourceHandle* handle, const char* path, std::int32_t saveMode,
                      std::int32_t fileFormat, std::int32_t quality) noexcept {
    WorkerSource* source = FindSource(handle);
    char folder[4 * MAX_PATH];
    if (!source || !path || !CurrentFolder(folder) || !Reachable(*source)) return 0;
    Writer request(Message::Acquire);
    request.U32(source->number);
    OptionBytes(request, handle).Text(folder).Text(path).I32(saveMode).I32(fileFormat).I32(quality);

    // Every report is passed on as it comes, on this thread and in order.
    int reported = 0;
    std::int32_t lastPageIndex = -1;
    auto onReport = [&reported, &lastPageIndex](const Bytes& body) noexcept {
        Reader reader(body);
        reader.U16();
        const std::uint32_t reason = reader.U32();
        const std::uint32_t imageNumber = reader.U32();
        const std::int32_t pageIndex = reader.I32();
        std::string name;
        if (!reader.Text(&name) || !reader.AtEnd()) return false;
        ++reported;
        lastPageIndex = pageIndex;
        const ImageSavedCallback callback =
            reason == 0 ? managerState.imageSavedCallback : managerState.imageFailedCallback;
        if (callback)
            callback(managerState.userValue, reason, imageNumber, pageIndex, name.c_str());
        return true;
    };
    Bytes answer;
    // A worker that ends in the middle leaves the images it reported
    // reported: the call counts those.
    const Outcome outcome = Request(request, &answer, INFINITE, Waiting::Dispatch, onReport);
    if (outcome == Outcome::Hung) {
        // The image in progress was attempted and is not saved: counted, and
        // reported once. Its name is not known here; its page index is as
        // the save mode makes it, as far as this side can tell.
        const std::int32_t pageIndex = saveMode == ScnSaveMultiPage ? reported
                                       : saveMode == ScnSaveAppend  ? lastPageIndex + 1
                                                                    : 0;
        if (managerState.imageFailedCallback) {
            managerState.imageFailedCallback(managerState.userValue, ScnFailTransfer,
                                             static_cast<TW_UINT32>(reported), pageIndex, "");
        }
        return reported + 1;
    }
    if (outcome != Outcome::Answered) return reported;
    Reader reader(answer);
    reader.U16();
    const std::int32_t count = reader.I32();
    return reader.ok() ? count : reported;
}

}  // namespace pagorin::bridge
