#include "pdf_image.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "group4.h"
#include "parallel.h"
#include "pdf_syntax.h"

namespace imvara {
namespace {

// Flate data: runs of rows (about 256 KB, one thread's item) through
// libdeflate's level 1, as TIFF Deflate strips: on A4 pages a file 2% larger
// than zlib's level 6 makes, in a fraction of the time.
constexpr int kFlateLevel = 1;
constexpr std::size_t kFlateRunBytes = 256 * 1024;
// At most four runs wait to join the data.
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

// The image's bytes as one zlib stream, a run of rows at a time on a few
// threads. Each run is deflated on its own; each but the last is then made
// open (its last block not the last, an empty stored block after it), so
// that the runs follow each other as one stream. The stream's checksum is
// combined from the runs' own. A run joins the data as soon as the runs
// before it have and is freed; nothing holds a copy of the page.
bool DeflateRows(const ImageView& image, Bytes* out) {
    const std::size_t perRow =
        image.kind == PixelKind::Rgb ? std::size_t(image.width) * 3 : image.width;
    const std::size_t rowsPerRun = std::max<std::size_t>(1, kFlateRunBytes / perRow);
    std::vector<DeflatedRun> runs((image.height + rowsPerRun - 1) / rowsPerRun);
    // Room for half the page, which costs nothing until written.
    try {
        out->reserve(out->size() + perRow * image.height / 2 + 64);
    } catch (const std::bad_alloc&) {
        // The data grows as it goes instead.
    }
    // The zlib header: deflate with a 32 KB window, the checksum's remainder.
    out->push_back(0x78);
    out->push_back(0x5E);
    uLong adler = 1;
    InOrder inOrder(runs.size(), kAhead, [&](std::size_t index) {
        DeflatedRun& run = runs[index];
        out->insert(out->end(), run.data.begin(), run.data.end());
        adler = adler32_combine(adler, run.adler, z_off_t(run.length));
        Bytes().swap(run.data);
        return true;
    });
    const bool ok = ShareWork(runs.size(), WorkThreads(), [&](WorkQueue& queue) {
        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
            libdeflate_alloc_compressor(kFlateLevel));
        BlockFinder blocks;
        if (!compressor || !blocks.Live()) return false;
        Bytes rows(rowsPerRun * perRow);
        Bytes packed(libdeflate_deflate_compress_bound(compressor.get(), rows.size()));
        for (std::size_t index; queue.Next(&index);) {
            if (!inOrder.Await(index, queue)) return false;
            DeflatedRun& run = runs[index];
            const std::size_t first = index * rowsPerRun;
            const std::size_t last = std::min<std::size_t>(image.height, first + rowsPerRun);
            for (std::size_t y = first; y < last; ++y) {
                std::uint8_t* row = &rows[(y - first) * perRow];
                if (image.kind == PixelKind::Rgb && image.blueFirst) {
                    RgbRow(image, std::uint32_t(y), row);
                } else {
                    std::memcpy(row, image.Row(std::uint32_t(y)), perRow);
                }
            }
            run.length = (last - first) * perRow;
            run.adler = libdeflate_adler32(1, rows.data(), run.length);
            const std::size_t size = libdeflate_deflate_compress(
                compressor.get(), rows.data(), run.length, packed.data(), packed.size());
            if (size == 0) return false;
            run.data.assign(packed.data(), packed.data() + size);
            if (last < image.height && !blocks.MakeOpen(run.data)) return false;
            if (!inOrder.Done(index)) return false;
        }
        return true;
    });
    if (!ok || !inOrder.Complete()) return false;
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(std::uint8_t(adler >> shift));
    return true;
}

}  // namespace

bool MakePdfImage(const ImageView& image, FormatCode format, const EncodeOptions& options,
                  PdfImage* out) {
    PdfImage page;
    page.width = image.width;
    page.height = image.height;
    const double xDpi = DotsPerInch(image.xDotsPerMeter), yDpi = DotsPerInch(image.yDotsPerMeter);
    page.widthPoints = image.width * 72.0 / (xDpi > 0 ? xDpi : 72.0);
    page.heightPoints = image.height * 72.0 / (yDpi > 0 ? yDpi : 72.0);
    // The format's own limit on a page side is 14400 points (200 inches).
    if (page.widthPoints > 14400 || page.heightPoints > 14400) return false;
    switch (CompressionFor(format, image.kind)) {
    case Compression::Group4: {
        // Black as the image shows it, which PDF's decoder (BlackIs1
        // false) shows as black.
        if (!EncodeGroup4(image, &page.data)) return false;
        page.colorSpace = "/DeviceGray";
        page.bitsPerComponent = 1;
        page.filter = "/CCITTFaxDecode";
        page.decodeParms = "<</K -1 /Columns " + std::to_string(image.width) + " /Rows " +
                           std::to_string(image.height) + " /BlackIs1 false>>";
        break;
    }
    case Compression::Jpeg: {
        // Encoded straight into the file when the page is written.
        page.encode = [image, options](ByteSink& sink) { return EncodeJpeg(image, options, sink); };
        page.colorSpace = image.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        page.filter = "/DCTDecode";
        break;
    }
    default: {
        if (!DeflateRows(image, &page.data)) return false;
        if (image.kind == PixelKind::Palette) {
            PdfValue lookup;
            lookup.type = PdfValue::Type::String;
            for (std::uint32_t i = 0; i < 256; ++i) {
                const Rgb e = i < image.paletteCount ? image.PaletteEntry(i) : Rgb{0, 0, 0};
                lookup.text += char(e.r), lookup.text += char(e.g), lookup.text += char(e.b);
            }
            page.colorSpace = "[/Indexed /DeviceRGB 255 " + SerialisePdfValue(lookup) + "]";
        } else {
            page.colorSpace = image.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        }
        page.filter = "/FlateDecode";
        break;
    }
    }
    *out = std::move(page);
    return true;
}

}  // namespace imvara
