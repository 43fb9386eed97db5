#include "bridge/channel.h"

namespace pagorin::bridge {
namespace {

// What a process that has ended may still have written is in the pipe at
// once; this only bounds a wait that should never be needed.
constexpr DWORD kDrainAfterExitMs = 2000;

DWORD Remaining(DWORD deadline, bool limited) noexcept {
    if (!limited) return INFINITE;
    const DWORD now = GetTickCount();
    return static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
}

// Posts a WM_QUIT that a wait took off the queue again when the wait ends,
// for the caller's own loop.
class QuitKeeper {
public:
    QuitKeeper() noexcept = default;
    QuitKeeper(const QuitKeeper&) = delete;
    QuitKeeper& operator=(const QuitKeeper&) = delete;
    ~QuitKeeper() {
        if (seen_) PostQuitMessage(code_);
    }
    // Dispatches every queued message but WM_QUIT, which is kept.
    void DispatchQueued() noexcept {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                seen_ = true;
                code_ = static_cast<int>(message.wParam);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

private:
    bool seen_ = false;
    int code_ = 0;
};

}  // namespace

Channel::Channel(HANDLE pipe) noexcept : Channel() {
    Reset(pipe);
}

void Channel::Reset(HANDLE pipe) noexcept {
    Close();
    pipe_.reset(pipe);
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    writeEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_ || !writeEvent_) Close();
}

void Channel::Close() noexcept {
    pipe_.reset();
    event_.reset();
    writeEvent_.reset();
}

Channel::Io Channel::Transfer(bool write, void* data, DWORD size, DWORD deadline, bool limited,
                              Waiting waiting, HANDLE watched) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(data);
    bool watchedEnded = false;
    QuitKeeper quit;
    while (size > 0) {
        HANDLE event = write ? writeEvent_.get() : event_.get();
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ResetEvent(event);
        DWORD done = 0;
        const BOOL finished = write ? WriteFile(pipe_.get(), bytes, size, &done, &overlapped)
                                    : ReadFile(pipe_.get(), bytes, size, &done, &overlapped);
        if (!finished && GetLastError() != ERROR_IO_PENDING) return Io::Broken;
        if (!finished) {
            bool timedOut = false;
            for (;;) {
                HANDLE handles[2] = {event, watched};
                const DWORD count = watched && !watchedEnded ? 2 : 1;
                const DWORD wait = watchedEnded ? kDrainAfterExitMs : Remaining(deadline, limited);
                const DWORD signalled =
                    waiting == Waiting::Dispatch
                        ? MsgWaitForMultipleObjects(count, handles, FALSE, wait, QS_ALLINPUT)
                        : WaitForMultipleObjects(count, handles, FALSE, wait);
                if (signalled == WAIT_OBJECT_0) break;
                if (signalled == WAIT_OBJECT_0 + 1 && count == 2) {
                    watchedEnded = true;
                    continue;
                }
                if (signalled == WAIT_OBJECT_0 + count) {
                    quit.DispatchQueued();
                    continue;
                }
                timedOut = signalled == WAIT_TIMEOUT && !watchedEnded;
                CancelIo(pipe_.get());
                break;
            }
            if (!GetOverlappedResult(pipe_.get(), &overlapped, &done, TRUE)) {
                return timedOut ? Io::TimedOut : Io::Broken;
            }
        }
        if (done == 0 && !write) return Io::Broken;
        bytes += done;
        size -= done;
    }
    return Io::Done;
}

bool Channel::Send(const Writer& message) noexcept {
    if (!IsOpen() || !message.ok()) return false;
    const Bytes& body = message.body();
    std::uint8_t length[4];
    for (int i = 0; i < 4; ++i) length[i] = static_cast<std::uint8_t>(body.size() >> (8 * i));
    // A write completes as soon as the pipe has taken it; only a broken pipe
    // fails it.
    EnterCriticalSection(&sending_);
    const bool sent =
        Transfer(true, length, 4, 0, false, Waiting::Plain, nullptr) == Io::Done &&
        Transfer(true, const_cast<std::uint8_t*>(body.data()), static_cast<DWORD>(body.size()), 0,
                 false, Waiting::Plain, nullptr) == Io::Done;
    LeaveCriticalSection(&sending_);
    return sent;
}

Received Channel::Receive(Bytes* body, DWORD timeoutMs, Waiting waiting, HANDLE watched) noexcept {
    if (!IsOpen()) return Received::Broken;
    const bool limited = timeoutMs != INFINITE;
    const DWORD deadline = GetTickCount() + (limited ? timeoutMs : 0);
    std::uint8_t length[4];
    Io io = Transfer(false, length, 4, deadline, limited, waiting, watched);
    if (io == Io::TimedOut) return Received::TimedOut;
    if (io != Io::Done) return Received::Broken;
    const std::uint32_t size = std::uint32_t(length[0]) | (std::uint32_t(length[1]) << 8) |
                               (std::uint32_t(length[2]) << 16) | (std::uint32_t(length[3]) << 24);
    // The length is checked before anything is allocated or read: a peer
    // that sends a wrong one is not talked to any more.
    if (size < 2 || size > kMaxMessageBytes) {
        Close();
        return Received::Broken;
    }
    try {
        body->assign(size, 0);
    } catch (const std::bad_alloc&) {
        Close();
        return Received::Broken;
    }
    const DWORD grace = GetTickCount() + kBodyGraceMs;
    io = Transfer(false, body->data(), size,
                  static_cast<LONG>(grace - deadline) > 0 ? grace : deadline, limited, waiting,
                  watched);
    if (io == Io::Done) return Received::Message;
    // Half a message leaves the stream out of step: nothing after it can be
    // trusted.
    Close();
    return io == Io::TimedOut ? Received::TimedOut : Received::Broken;
}

Hello ExchangeHello(Channel& channel, DWORD timeoutMs, HANDLE watched) noexcept {
    Bytes body;
    if (!channel.Send(Writer(Message::Hello).U32(kProtocolMagic).U32(kProtocolVersion)) ||
        channel.Receive(&body, timeoutMs, Waiting::Plain, watched) != Received::Message) {
        return Hello::Ended;
    }
    Reader hello(body);
    const auto type = hello.U16();
    const auto magic = hello.U32();
    const auto version = hello.U32();
    if (!hello.ok() || type != static_cast<std::uint16_t>(Message::Hello) ||
        magic != kProtocolMagic || version != kProtocolVersion) {
        return Hello::Mismatch;
    }
    return Hello::Agreed;
}

}  // namespace pagorin::bridge
