#include "bridge/channel.h"

#include <algorithm>
#include <cstring>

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
    aheadStart_ = aheadEnd_ = 0;
}

// How the reads and writes of one message wait: until the deadline (when
// limited), watching a process, dispatching the caller's messages or not.
struct Channel::Wait {
    Wait(DWORD until, bool isLimited, Waiting how, HANDLE process) noexcept
        : deadline(until), limited(isLimited), waiting(how), watched(process) {}
    DWORD deadline;
    bool limited;
    Waiting waiting;
    HANDLE watched;
    bool watchedEnded = false;
    QuitKeeper quit;
};

// One ReadFile or WriteFile of at most size bytes, and its wait; *done is
// what it moved. A read moves at least one byte, or fails. The system
// resets the event as the call begins.
Channel::Io Channel::Move(bool write, void* data, DWORD size, DWORD* done, Wait& wait) noexcept {
    HANDLE event = write ? writeEvent_.get() : event_.get();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    *done = 0;
    const BOOL finished = write ? WriteFile(pipe_.get(), data, size, done, &overlapped)
                                : ReadFile(pipe_.get(), data, size, done, &overlapped);
    if (!finished && GetLastError() != ERROR_IO_PENDING) return Io::Broken;
    if (!finished) {
        bool timedOut = false;
        for (;;) {
            HANDLE handles[2] = {event, wait.watched};
            const DWORD count = wait.watched && !wait.watchedEnded ? 2 : 1;
            const DWORD limit =
                wait.watchedEnded ? kDrainAfterExitMs : Remaining(wait.deadline, wait.limited);
            const DWORD signalled =
                wait.waiting == Waiting::Dispatch
                    ? MsgWaitForMultipleObjects(count, handles, FALSE, limit, QS_ALLINPUT)
                    : WaitForMultipleObjects(count, handles, FALSE, limit);
            if (signalled == WAIT_OBJECT_0) break;
            if (signalled == WAIT_OBJECT_0 + 1 && count == 2) {
                wait.watchedEnded = true;
                continue;
            }
            if (signalled == WAIT_OBJECT_0 + count) {
                wait.quit.DispatchQueued();
                continue;
            }
            timedOut = signalled == WAIT_TIMEOUT && !wait.watchedEnded;
            CancelIo(pipe_.get());
            break;
        }
        if (!GetOverlappedResult(pipe_.get(), &overlapped, done, TRUE)) {
            return timedOut ? Io::TimedOut : Io::Broken;
        }
    }
    if (*done == 0 && !write) return Io::Broken;
    return Io::Done;
}

// The next size bytes that came: first those read ahead, then from the
// pipe, read ahead again for what is smaller than the buffer and straight
// into out for the rest.
Channel::Io Channel::Take(std::uint8_t* out, DWORD size, Wait& wait) noexcept {
    for (;;) {
        const DWORD part = std::min(aheadEnd_ - aheadStart_, size);
        std::memcpy(out, ahead_ + aheadStart_, part);
        aheadStart_ += part;
        out += part;
        size -= part;
        if (size == 0) return Io::Done;
        aheadStart_ = aheadEnd_ = 0;
        DWORD done = 0;
        const bool direct = size >= kAheadBytes;
        const Io io = Move(false, direct ? out : ahead_, direct ? size : kAheadBytes, &done, wait);
        if (io != Io::Done) return io;
        if (direct) {
            out += done;
            size -= done;
        } else {
            aheadEnd_ = done;
        }
    }
}

bool Channel::Send(const Writer& message) noexcept {
    if (!IsOpen() || !message.ok()) return false;
    const Bytes& frame = message.frame();
    // A write completes as soon as the pipe has taken it; only a broken pipe
    // fails it.
    EnterCriticalSection(&sending_);
    Wait wait(0, false, Waiting::Plain, nullptr);
    const std::uint8_t* bytes = frame.data();
    DWORD left = static_cast<DWORD>(frame.size());
    bool sent = true;
    while (sent && left > 0) {
        DWORD done = 0;
        sent = Move(true, const_cast<std::uint8_t*>(bytes), left, &done, wait) == Io::Done;
        bytes += done;
        left -= done;
    }
    LeaveCriticalSection(&sending_);
    return sent;
}

Received Channel::Receive(Bytes* body, DWORD timeoutMs, Waiting waiting, HANDLE watched) noexcept {
    if (!IsOpen()) return Received::Broken;
    const bool limited = timeoutMs != INFINITE;
    const DWORD deadline = GetTickCount() + (limited ? timeoutMs : 0);
    Wait wait(deadline, limited, waiting, watched);
    std::uint8_t length[4];
    Io io = Take(length, 4, wait);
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
    if (static_cast<LONG>(grace - deadline) > 0) wait.deadline = grace;
    io = Take(body->data(), size, wait);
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
