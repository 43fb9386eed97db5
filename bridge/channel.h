// One end of the pipe between the x64 library and its worker: whole
// messages, each a 32-bit length and its body, over overlapped I/O so that a
// wait can also watch a process and the caller's message queue.
#pragma once

#include <windows.h>

#include "bridge/protocol.h"
#include "support/unique_handle.h"

namespace pagorin::bridge {

enum class Received { Message, Broken, TimedOut };

// How a wait treats the calling thread's window messages: Plain leaves them
// queued; Dispatch dispatches each as it arrives, so the caller's windows
// keep working (a WM_QUIT is taken off the queue and posted again once the
// message has arrived, or the wait has failed).
enum class Waiting { Plain, Dispatch };

class Channel {
public:
    Channel() noexcept { InitializeCriticalSection(&sending_); }
    // Takes the pipe, which must have been opened for overlapped I/O.
    explicit Channel(HANDLE pipe) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        Close();
        DeleteCriticalSection(&sending_);
    }

    // Takes a new pipe in place of the old one, which is closed.
    void Reset(HANDLE pipe) noexcept;

    bool IsOpen() const noexcept { return static_cast<bool>(pipe_); }
    HANDLE Pipe() const noexcept { return pipe_.get(); }
    void Close() noexcept;

    // Sends one message whole, its length and body in one write; false when
    // the pipe is broken or the body is unfit (too large, or its writer ran
    // out of memory). Threads may send at once, each message whole, while
    // one thread receives.
    bool Send(const Writer& message) noexcept;

    // Waits for the next message, at most timeoutMs (INFINITE: no limit);
    // a message whose length has arrived gets at least kBodyGraceMs more for
    // its body, since its sender writes the two apart.
    // When `watched` (a process) ends first, what it wrote before is still
    // read; after that the channel counts as broken. A length beyond
    // kMaxMessageBytes or below 2 breaks the channel without reading on.
    Received Receive(Bytes* body, DWORD timeoutMs, Waiting waiting, HANDLE watched) noexcept;

private:
    struct Wait;
    enum class Io { Done, Broken, TimedOut };
    Io Move(bool write, void* data, DWORD size, DWORD* done, Wait& wait) noexcept;
    Io Take(std::uint8_t* out, DWORD size, Wait& wait) noexcept;

    UniqueFile pipe_;
    UniqueKernel event_;       // reads
    UniqueKernel writeEvent_;  // writes, under sending_
    CRITICAL_SECTION sending_;
    // What one read brought beyond the bytes asked for, kept for the next:
    // a read takes whatever has arrived, up to this much, so that a message
    // that came whole costs one read of the pipe. The receiving thread's.
    static constexpr DWORD kAheadBytes = 4096;
    std::uint8_t ahead_[kAheadBytes];
    DWORD aheadStart_ = 0;
    DWORD aheadEnd_ = 0;
};

constexpr DWORD kBodyGraceMs = 5000;

// The first exchange on a new channel, the same from either end: each side
// sends its hello (magic and protocol version) and reads the other's.
enum class Hello { Agreed, Ended, Mismatch };
Hello ExchangeHello(Channel& channel, DWORD timeoutMs, HANDLE watched) noexcept;

}  // namespace pagorin::bridge
