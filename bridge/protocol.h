// The messages between an x64 library and its worker process, which serves
// the 32-bit sources with the 32-bit library. Every message is a 32-bit
// little-endian length, then that many bytes: a 16-bit message type and the
// fields of that type. Both sides read with a Reader, which checks each size
// against the bytes that are there before it reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace pagorin::bridge {

constexpr std::uint32_t kProtocolMagic = 0x57524750;  // "PGRW"
// Raised whenever a message changes; both sides end the session on a
// difference.
constexpr std::uint32_t kProtocolVersion = 2;
// No message comes near this: the largest is a snapshot with its copies.
constexpr std::uint32_t kMaxMessageBytes = 4u << 20;
constexpr std::uint32_t kMaxTextBytes = 32768;
// The most identities one listing carries.
constexpr std::uint32_t kMaxSources = 4096;

enum class Message : std::uint16_t {
    Hello = 1,             // both ways: magic, version
    OpenManager = 2,       // window, four numbers, three texts -> result
    CloseManager = 3,      // -> result
    ListSources = 4,       // -> 0 and the identities, or 1
    SelectSource = 5,      // -> result
    OpenSource = 6,        // identity -> result, then source number and snapshot
    CloseSource = 7,       // source number -> 0
    SetCapability = 8,     // source, options, code, value -> result, snapshot
    ShowSetup = 9,         // source, options -> shown, snapshot
    Acquire = 10,          // source, options, folder, path, three values -> reports, count
    ImageReport = 11,      // worker to host during Acquire: one saved or failed image
    SetTransferMode = 12,  // source, mode -> result
    SetBlankSkip = 13,     // source, level -> result
    Heartbeat = 14,        // sequence -> sequence, progress count, whether a window shows
};

using Bytes = std::vector<std::uint8_t>;

// Builds one message: its length, kept up to date as fields are added, and
// its body, in one block that the channel writes whole. A failed allocation
// is remembered and the message is then not sent.
class Writer {
public:
    explicit Writer(Message type) noexcept {
        Raw("\0\0\0\0", 4);
        U16(static_cast<std::uint16_t>(type));
    }

    Writer& U8(std::uint8_t value) noexcept { return Raw(&value, 1); }
    Writer& U16(std::uint16_t value) noexcept { return Little(value, 2); }
    Writer& U32(std::uint32_t value) noexcept { return Little(value, 4); }
    Writer& I32(std::int32_t value) noexcept { return U32(static_cast<std::uint32_t>(value)); }
    Writer& U64(std::uint64_t value) noexcept { return Little(value, 8); }
    Writer& Raw(const void* data, std::size_t size) noexcept {
        if (failed_) return *this;
        try {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            frame_.insert(frame_.end(), bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return *this;
        }
        const std::size_t length = frame_.size() - 4;
        for (int i = 0; i < 4; ++i) frame_[i] = static_cast<std::uint8_t>(length >> (8 * i));
        return *this;
    }
    // A text is its length and its bytes, without a terminator; a null text
    // is sent empty.
    Writer& Text(const char* text) noexcept {
        const std::size_t length = text ? std::strlen(text) : 0;
        if (length > kMaxTextBytes) {
            failed_ = true;
            return *this;
        }
        U32(static_cast<std::uint32_t>(length));
        return Raw(text, length);
    }

    bool ok() const noexcept { return !failed_ && frame_.size() - 4 <= kMaxMessageBytes; }
    // The length and the body, as they go on the pipe.
    const Bytes& frame() const noexcept { return frame_; }
    std::uint16_t type() const noexcept {
        return static_cast<std::uint16_t>(frame_.size() < 6 ? 0 : frame_[4] | (frame_[5] << 8));
    }

private:
    Writer& Little(std::uint64_t value, int size) noexcept {
        std::uint8_t bytes[8];
        for (int i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        return Raw(bytes, static_cast<std::size_t>(size));
    }

    Bytes frame_;
    bool failed_ = false;
};

// Reads one message's body. A read past the end yields zeros and marks the
// reader failed; the caller checks ok() once it has read what it needs.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    explicit Reader(const Bytes& body) noexcept : Reader(body.data(), body.size()) {}

    std::uint8_t U8() noexcept { return static_cast<std::uint8_t>(Little(1)); }
    std::uint16_t U16() noexcept { return static_cast<std::uint16_t>(Little(2)); }
    std::uint32_t U32() noexcept { return static_cast<std::uint32_t>(Little(4)); }
    std::int32_t I32() noexcept { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64() noexcept { return Little(8); }
    bool Raw(void* out, std::size_t size) noexcept {
        if (!Has(size)) {
            std::memset(out, 0, size);
            return false;
        }
        std::memcpy(out, data_ + position_, size);
        position_ += size;
        return true;
    }
    // A pointer to the next size bytes, or null when fewer are left.
    const std::uint8_t* Take(std::size_t size) noexcept {
        if (!Has(size)) return nullptr;
        const std::uint8_t* start = data_ + position_;
        position_ += size;
        return start;
    }
    // False, and text left empty, for a length beyond the limit or the body.
    bool Text(std::string* text) noexcept {
        const std::uint32_t length = U32();
        if (length > kMaxTextBytes) failed_ = true;
        const std::uint8_t* bytes = failed_ ? nullptr : Take(length);
        if (!bytes) return false;
        try {
            text->assign(reinterpret_cast<const char*>(bytes), length);
        } catch (const std::bad_alloc&) {
            failed_ = true;
            return false;
        }
        return true;
    }

    bool ok() const noexcept { return !failed_; }
    bool AtEnd() const noexcept { return position_ == size_; }
    std::size_t Left() const noexcept { return size_ - position_; }

private:
    bool Has(std::size_t size) noexcept {
        if (failed_ || size > size_ - position_) {
            failed_ = true;
            return false;
        }
        return true;
    }
    std::uint64_t Little(int size) noexcept {
        std::uint8_t bytes[8] = {};
        Raw(bytes, static_cast<std::size_t>(size));
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
        return value;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// The type of a body, or 0 for a body too short to have one.
inline std::uint16_t TypeOf(const Bytes& body) noexcept {
    return body.size() < 2 ? 0 : static_cast<std::uint16_t>(body[0] | (body[1] << 8));
}

}  // namespace pagorin::bridge
