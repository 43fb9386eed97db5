#include "deflate_runs.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "parallel.h"

namespace imvara {
namespace {

// At most four runs wait to join the stream.
constexpr std::size_t kAhead = 4;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A raw inflate stream, ended on every path: it finds where the blocks of
// a deflate stream begin and end.
class BlockFinder {
public:
    BlockFinder() : junk_(65536) { live_ = inflateInit2(&z_, -15) == Z_OK; }
    BlockFinder(const BlockFinder&) = delete;
    BlockFinder& operator=(const BlockFinder&) = delete;
    ~BlockFinder() {
        if (live_) inflateEnd(&z_);
    }
    bool Live() const { return live_; }

    // Makes a whole raw deflate stream one that others can follow: its last
    // block no longer the last, and an empty stored block after it that
    // ends on a byte boundary. False when data is not one whole stream.
    bool MakeOpen(Bytes& data) {
        if (inflateReset(&z_) != Z_OK) return false;
        z_.next_in = data.data();
        z_.avail_in = uInt(data.size());
        std::uint64_t blockStart = 0;  // in bits
        for (;;) {
            z_.next_out = junk_.data();
            z_.avail_out = uInt(junk_.size());
            const int status = inflate(&z_, Z_BLOCK);
            if (status != Z_OK) return false;  // the stream ended early or is broken
            const std::uint64_t used = std::uint64_t(z_.next_in - data.data());
            const int unusedBits = z_.data_type & 7;
            if (!(z_.data_type & 128)) continue;  // inside a block
            if (z_.data_type & 64) {
                // After the last block: it must end in the stream's last byte.
                if (used != data.size() || data.empty()) return false;
                data[std::size_t(blockStart / 8)] &= std::uint8_t(~(1u << (blockStart % 8)));
                // The stored block's three header bits (zeros) in the last
                // byte's unused bits, or in a byte of their own.
                data.back() &= std::uint8_t(0xFF >> unusedBits);
                if (unusedBits < 3) data.push_back(0);
                data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
                return true;
            }
            blockStart = used * 8 - std::uint64_t(unusedBits);
        }
    }

private:
    z_stream z_ = {};
    bool live_ = false;
    Bytes junk_;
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
                 const std::function<bool(const Bytes& piece)>& deliver) {
    if (rows == 0 || rowBytes == 0) return false;
    const std::size_t rowsPerRun = std::max<std::size_t>(1, kDeflateRunBytes / rowBytes);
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
    const bool ok = ShareWork(runs.size(), WorkThreads(), [&](WorkQueue& queue) {
        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
            libdeflate_alloc_compressor(level));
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

}  // namespace imvara
