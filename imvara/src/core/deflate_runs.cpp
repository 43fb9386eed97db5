#include "deflate_runs.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "parallel.h"

namespace imvara {
namespace {

// At most four runs wait to join the stream.
constexpr std::size_t kAhead = 4;
// A thread holds a run's rows, its compressed bytes and their copy: runs
// are as large as the page's work budget allows one thread beside its
// compressor, between these sizes (on an A4 page at 300 dpi 256 KB of
// colour rows, 95 KB of gray ones). Each run starts without a dictionary,
// so smaller runs cost a little in file size.
constexpr std::size_t kLeastRunBytes = 32 * 1024, kMostRunBytes = 256 * 1024;

// Reads a raw deflate stream's bits, first bit lowest; past the end it
// reads zeros, and Past() tells.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Peek(int count) {
        while (have_ < count) {
            const std::uint64_t at = position_ + std::uint64_t(have_);
            const std::size_t byte = std::size_t(at / 8);
            const int offset = int(at % 8);
            bits_ |= std::uint64_t((byte < size_ ? data_[byte] : 0) >> offset) << have_;
            have_ += 8 - offset;
        }
        return std::uint32_t(bits_ & ((1ull << count) - 1));
    }
    void Skip(std::uint32_t count) {
        if (count <= std::uint32_t(have_)) {
            bits_ >>= count, have_ -= int(count);
        } else {
            bits_ = 0, have_ = 0;
        }
        position_ += count;
    }
    std::uint32_t Take(int count) {
        const std::uint32_t v = count ? Peek(count) : 0;
        Skip(std::uint32_t(count));
        return v;
    }
    // To the next byte boundary.
    void Align() { Skip(std::uint32_t((8 - position_ % 8) % 8)); }
    std::uint64_t Position() const { return position_; }
    bool Past() const { return position_ > std::uint64_t(size_) * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t bits_ = 0;
    std::uint64_t position_ = 0;  // of the first bit in bits_
    int have_ = 0;
};

// A Huffman code: codes of up to kFastBits bits found by one look-up of
// that many bits (each entry the symbol, low 9 bits, and the code's length
// above; zero where no such code begins), longer ones, which are rare, a
// bit at a time in canonical order. The tables stay a few KB, so each
// thread's walker costs little memory and each block little time to set up.
class HuffmanTable {
public:
    // False when the lengths make no usable code.
    bool Build(const std::uint8_t* lengths, int count) {
        std::fill(std::begin(fast_), std::end(fast_), std::uint16_t(0));
        std::fill(std::begin(counts_), std::end(counts_), std::uint16_t(0));
        for (int i = 0; i < count; ++i) ++counts_[lengths[i]];
        counts_[0] = 0;
        int next[16] = {}, offsets[16] = {};
        for (int bits = 1, code = 0; bits < 16; ++bits) {
            code = (code + counts_[bits - 1]) << 1;
            next[bits] = code;
            offsets[bits] = offsets[bits - 1] + counts_[bits - 1];
        }
        for (int symbol = 0; symbol < count; ++symbol) {
            const int length = lengths[symbol];
            if (!length) continue;
            const int code = next[length]++;
            if (code >= (1 << length)) return false;  // more codes than the lengths allow
            sorted_[offsets[length]++] = std::uint16_t(symbol);
            if (length > kFastBits) continue;
            int reversed = 0;
            for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
            for (int i = reversed; i < (1 << kFastBits); i += 1 << length)
                fast_[i] = std::uint16_t(symbol | (length << 9));
        }
        return true;
    }
    // The next symbol, or -1 for bits that no code begins.
    int Decode(BitReader& in) const {
        const std::uint16_t entry = fast_[in.Peek(kFastBits)];
        if (entry) {
            in.Skip(entry >> 9);
            return entry & 511;
        }
        // Canonical codes of each length follow those of the length before,
        // doubled: walk the lengths with the code read so far.
        const std::uint32_t bits = in.Peek(15);
        int code = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            code |= int(bits >> (length - 1)) & 1;
            const int count = counts_[length];
            if (code - first < count) {
                in.Skip(std::uint32_t(length));
                return sorted_[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr int kFastBits = 10;
    std::uint16_t fast_[1 << kFastBits];
    std::uint16_t counts_[16];   // codes of each length
    std::uint16_t sorted_[288];  // symbols by code length, then by value
};

// Extra bits of the length symbols 257 to 285 and of the distance symbols.
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Walks a whole raw deflate stream's blocks, reading its symbols without
// making its bytes: the bit where its last block begins and the bit just
// past its end. False when data is not one whole stream.
class BlockWalker {
public:
    bool Walk(const std::uint8_t* data, std::size_t size, std::uint64_t* lastStart,
              std::uint64_t* end) {
        BitReader in(data, size);
        for (;;) {
            const std::uint64_t start = in.Position();
            const bool final = in.Take(1);
            const std::uint32_t type = in.Take(2);
            if (type == 0) {
                in.Align();
                const std::uint32_t length = in.Take(16), inverse = in.Take(16);
                if ((length ^ 0xFFFF) != inverse) return false;
                in.Skip(length * 8);
            } else if (type == 1 || type == 2) {
                if (!(type == 1 ? Fixed() : Dynamic(in)) || !Symbols(in)) return false;
            } else {
                return false;
            }
            if (in.Past()) return false;
            if (final) {
                *lastStart = start;
                *end = in.Position();
                return true;
            }
        }
    }

private:
    bool Fixed() {
        std::uint8_t lengths[288 + 30];
        std::fill(lengths, lengths + 144, std::uint8_t(8));
        std::fill(lengths + 144, lengths + 256, std::uint8_t(9));
        std::fill(lengths + 256, lengths + 280, std::uint8_t(7));
        std::fill(lengths + 280, lengths + 288, std::uint8_t(8));
        std::fill(lengths + 288, lengths + 318, std::uint8_t(5));
        return literals_.Build(lengths, 288) && distances_.Build(lengths + 288, 30);
    }
    bool Dynamic(BitReader& in) {
        static const std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
        const int literals = int(in.Take(5)) + 257, distances = int(in.Take(5)) + 1;
        const int codes = int(in.Take(4)) + 4;
        if (literals > 286 || distances > 30) return false;
        std::uint8_t codeLengths[19] = {};
        for (int i = 0; i < codes; ++i) codeLengths[kOrder[i]] = std::uint8_t(in.Take(3));
        if (!lengthCodes_.Build(codeLengths, 19)) return false;
        std::uint8_t lengths[286 + 30] = {};
        for (int i = 0; i < literals + distances;) {
            const int symbol = lengthCodes_.Decode(in);
            if (symbol < 0 || in.Past()) return false;
            if (symbol < 16) {
                lengths[i++] = std::uint8_t(symbol);
                continue;
            }
            int repeat = 0;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[i - 1], repeat = 3 + int(in.Take(2));
            } else {
                repeat = symbol == 17 ? 3 + int(in.Take(3)) : 11 + int(in.Take(7));
            }
            if (i + repeat > literals + distances) return false;
            while (repeat--) lengths[i++] = value;
        }
        if (!lengths[256]) return false;  // no end of block
        return literals_.Build(lengths, literals) &&
               distances_.Build(lengths + literals, distances);
    }
    bool Symbols(BitReader& in) {
        for (;;) {
            const int symbol = literals_.Decode(in);
            if (symbol < 0 || in.Past()) return false;
            if (symbol < 256) continue;
            if (symbol == 256) return true;
            if (symbol > 285) return false;
            in.Skip(kLengthExtra[symbol - 257]);
            const int distance = distances_.Decode(in);
            if (distance < 0 || distance > 29) return false;
            in.Skip(kDistanceExtra[distance]);
        }
    }

    HuffmanTable lengthCodes_, literals_, distances_;
};

// Finds where the blocks of a deflate stream begin and end, reading its
// codes without making its bytes: on a flat page a run's few KB of codes
// stand for 256 KB of rows, which inflating would write out again.
class BlockFinder {
public:
    BlockFinder() : walker_(new (std::nothrow) BlockWalker) {}
    bool Live() const { return walker_ != nullptr; }

    // Makes a whole raw deflate stream one that others can follow: its last
    // block no longer the last, and an empty stored block after it that
    // ends on a byte boundary. False when data is not one whole stream.
    bool MakeOpen(Bytes& data) {
        std::uint64_t lastStart = 0, end = 0;
        if (data.empty() || !walker_->Walk(data.data(), data.size(), &lastStart, &end))
            return false;
        // The last block must end in the stream's last byte.
        if ((end + 7) / 8 != data.size()) return false;
        data[std::size_t(lastStart / 8)] &= std::uint8_t(~(1u << (lastStart % 8)));
        // The stored block's three header bits (zeros) in the last byte's
        // unused bits, or in a byte of their own.
        const int unusedBits = int((8 - end % 8) % 8);
        data.back() &= std::uint8_t(0xFF >> unusedBits);
        if (unusedBits < 3) data.push_back(0);
        data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
        return true;
    }

private:
    std::unique_ptr<BlockWalker> walker_;
};

// A run of rows, deflated, and the checksum and length of the rows.
struct DeflatedRun {
    Bytes data;
    std::uint32_t adler = 1;
    std::size_t length = 0;
};

}  // namespace

// Each run is deflated on its own; each but the last is then made open (its
// last block not the last, an empty stored block after it), so that the
// runs follow each other as one stream. The stream's checksum is combined
// from the runs' own.
bool DeflateRuns(std::size_t rows, std::size_t rowBytes, int level,
                 const std::function<void(std::size_t y, std::uint8_t* out)>& makeRow,
                 const std::function<bool(const Bytes& piece)>& deliver, bool oneThread) {
    if (rows == 0 || rowBytes == 0) return false;
    // A streamed page may pass what a 32-bit size holds.
    const std::size_t pageBytes = rows > SIZE_MAX / rowBytes ? SIZE_MAX : rows * rowBytes;
    const std::size_t budget = PageWorkBudget(pageBytes);
    const std::size_t compressor = DeflateCompressorBytes(level);
    const std::size_t runBytes = std::clamp(budget > compressor ? (budget - compressor) / 3 : 0,
                                            kLeastRunBytes, kMostRunBytes);
    const std::size_t rowsPerRun = std::max<std::size_t>(1, runBytes / rowBytes);
    const unsigned threads =
        oneThread ? 1 : ThreadsWithin(budget, compressor + 3 * rowsPerRun * rowBytes);
    std::vector<DeflatedRun> runs((rows + rowsPerRun - 1) / rowsPerRun);
    uLong adler = 1;
    InOrder inOrder(runs.size(), kAhead, [&](std::size_t index) {
        DeflatedRun& run = runs[index];
        adler = adler32_combine(adler, run.adler, z_off_t(run.length));
        if (index == 0) {
            // The zlib header: deflate with a 32 KB window, the checksum's
            // remainder.
            run.data.insert(run.data.begin(), {0x78, 0x5E});
        }
        if (index + 1 == runs.size())
            for (int shift = 24; shift >= 0; shift -= 8)
                run.data.push_back(std::uint8_t(adler >> shift));
        const bool ok = deliver(run.data);
        Bytes().swap(run.data);
        return ok;
    });
    const bool ok = ShareWork(runs.size(), threads, [&](WorkQueue& queue) {
        UniqueDeflateCompressor compressor(libdeflate_alloc_compressor(level));
        BlockFinder blocks;
        if (!compressor || !blocks.Live()) return false;
        Bytes buffer(rowsPerRun * rowBytes);
        Bytes packed(libdeflate_deflate_compress_bound(compressor.get(), buffer.size()));
        for (std::size_t index; queue.Next(&index);) {
            if (!inOrder.Await(index, queue)) return false;
            DeflatedRun& run = runs[index];
            const std::size_t first = index * rowsPerRun;
            const std::size_t last = std::min(rows, first + rowsPerRun);
            for (std::size_t y = first; y < last; ++y) makeRow(y, &buffer[(y - first) * rowBytes]);
            run.length = (last - first) * rowBytes;
            run.adler = libdeflate_adler32(1, buffer.data(), run.length);
            const std::size_t size = libdeflate_deflate_compress(
                compressor.get(), buffer.data(), run.length, packed.data(), packed.size());
            if (size == 0) return false;
            // Room for the header and checksum the first and last runs take.
            run.data.reserve(size + 16);
            run.data.assign(packed.data(), packed.data() + size);
            if (last < rows && !blocks.MakeOpen(run.data)) return false;
            if (!inOrder.Done(index)) return false;
        }
        return true;
    });
    return ok && inOrder.Complete();
}

void DeflateCompressorFree::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

}  // namespace imvara
