// Byte-level helpers shared by every codec: sinks that encoders write to,
// random-access readers that the container readers parse from, and the
// little- and big-endian accessors. Nothing here touches the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace imvara {

using Bytes = std::vector<std::uint8_t>;

// Encoders write to a sink; the file writer and the in-memory writer are thin
// wrappers over it.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const void* data, std::size_t size) = 0;
};

class VectorSink final : public ByteSink {
public:
    explicit VectorSink(Bytes& bytes) : bytes_(bytes) {}
    bool Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        return true;
    }

private:
    Bytes& bytes_;
};

// What tells a file's contents at one moment: which file it is, its size,
// when it was last written and when it last changed. The change time is set
// by the file system on every write (and on every change of the other
// times), so a program that writes in place and sets the write time back
// still changes the stamp.
struct FileStamp {
    std::uint64_t volume = 0, index = 0, size = 0, written = 0, changed = 0;
    bool operator==(const FileStamp& o) const {
        return volume == o.volume && index == o.index && size == o.size && written == o.written &&
               changed == o.changed;
    }
};

// A file or block read at any offset. ReadAt fails (false) for any range
// that is not wholly inside.
class RandomReader {
public:
    virtual ~RandomReader() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t size) = 0;
    // The file's stamp as it is now; false where there is none (memory).
    virtual bool Stamp(FileStamp*) const { return false; }

    bool Contains(std::uint64_t offset, std::uint64_t size) const {
        return offset <= Size() && size <= Size() - offset;
    }
};

class MemoryReader final : public RandomReader {
public:
    MemoryReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        if (!Contains(offset, size)) return false;
        if (size) std::memcpy(out, data_ + offset, size);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Reads through another reader a window at a time, so that many small reads
// in order (strips copied one after the other) cost few reads of the file.
class ReadAheadReader final : public RandomReader {
public:
    ReadAheadReader(RandomReader& file, std::size_t window) : file_(file), window_(window) {}
    std::uint64_t Size() const override { return file_.Size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        if (!Contains(offset, size)) return false;
        if (size >= window_) return file_.ReadAt(offset, out, size);
        if (offset < start_ || offset - start_ > held_.size() ||
            size > held_.size() - (offset - start_)) {
            const std::uint64_t left = Size() - offset;
            held_.resize(std::size_t(left < window_ ? left : window_));
            start_ = offset;
            if (!file_.ReadAt(offset, held_.data(), held_.size())) {
                held_.clear();
                return false;
            }
        }
        if (size) std::memcpy(out, held_.data() + (offset - start_), size);
        return true;
    }

private:
    RandomReader& file_;
    std::size_t window_;
    std::vector<std::uint8_t> held_;
    std::uint64_t start_ = 0;
};

// Holds the first bytes of another reader, read at once on first use, and
// serves every read inside them from memory: the headers that inspection
// probes one format after the other and the objects a PDF keeps near its
// start cost one read of the file, not one each. Only for a file whose
// first bytes stay as they are while it is read (inspection, and a PDF
// update, which writes only after the old end).
class HeadReader final : public RandomReader {
public:
    HeadReader(RandomReader& file, std::size_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return file_.Size(); }
    bool Stamp(FileStamp* out) const override { return file_.Stamp(out); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        if (!Contains(offset, size)) return false;
        if (!loaded_) {
            loaded_ = true;
            head_.resize(std::size_t(Size() < size_ ? Size() : size_));
            if (!file_.ReadAt(0, head_.data(), head_.size())) head_.clear();
        }
        if (offset > head_.size() || size > head_.size() - offset)
            return file_.ReadAt(offset, out, size);
        if (size) std::memcpy(out, head_.data() + offset, size);
        return true;
    }

private:
    RandomReader& file_;
    std::size_t size_;
    std::vector<std::uint8_t> head_;
    bool loaded_ = false;
};

inline std::uint16_t Le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}
inline std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline void AppendLe16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void AppendLe32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void AppendText(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

}  // namespace imvara
