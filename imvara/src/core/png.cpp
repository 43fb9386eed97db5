// PNG: bilevel as 1-bit gray, gray and palette as such, RGB; the resolution
// as pHYs in pixels per metre. The image data is one zlib stream made a run
// of rows at a time on a few threads, each run written as an IDAT chunk as
// soon as the runs before it have been: the file is written as it is made.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "deflate_runs.h"
#include "formats.h"
#include "inspect.h"
#include "parallel.h"

namespace imvara {
namespace {

// Gray and colour rows take the Up filter (each byte less the one above
// it), which on scanned pages makes files as small as trying every filter
// on every row, at a fraction of the cost. Measured on A4 300 dpi pages
// through libdeflate: level 2 makes the flat scanned page 43 KB (zlib's
// fast level 3 made 133 KB) and the noisy one 6.29 MB in 280 ms of one
// thread's work; level 1 makes them 47 KB and 6.85 MB in 176 ms, levels 3
// to 5 no more than 1% smaller than level 2 for up to twice its time.
constexpr int kPhotoLevel = 2;
// Palette and 1-bit rows go unfiltered, as differences of indices or of
// packed bits mean little, through zlib's level 6 on this thread alone: a
// 1-bit page is a few hundred KB of rows, done in a few milliseconds, and
// one stream over all of it makes a file a quarter smaller than runs of
// libdeflate level 6 on threads, with little memory beside the page.
constexpr int kIndexLevel = 6;
// Image data chunks of the one-thread stream hold up to this many bytes.
constexpr std::size_t kChunkBytes = 8 * 1024;
// zlib's 32 KB window and memory level 8 take about 260 KB while it works;
// a page whose work budget is smaller than kFullStreamBytes (a 1-bit A4
// page's is 90 KB) takes an 8 KB window and memory level 5, about 50 KB,
// which on a scanned text page makes the file about 5% larger.
constexpr std::size_t kFullStreamBytes = 300 * 1024;
constexpr int kSmallWindowBits = 13, kSmallMemoryLevel = 5;
// The row filters a row's first byte names.
constexpr std::uint8_t kFilterNone = 0, kFilterUp = 2;

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

// A chunk: its length, type, data and the CRC of its type and data.
bool WriteChunk(ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
    if (size > 0x7FFFFFFF) return false;
    std::uint8_t head[8], tail[4];
    PutBe32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size) crc = libdeflate_crc32(crc, data, size);
    PutBe32(tail, crc);
    return sink.Write(head, 8) && (size == 0 || sink.Write(data, size)) && sink.Write(tail, 4);
}

// Row y as the file holds it: the filter's byte, then the filtered bytes.
void MakeRow(const ImageView& image, std::uint32_t y, std::uint8_t* out) {
    switch (image.kind) {
    case PixelKind::Bilevel: {
        // PNG gray: a set bit is white.
        out[0] = kFilterNone;
        BilevelRowSetIsBlack(image, y, out + 1);
        const std::size_t bytes = (std::size_t(image.width) + 7) / 8;
        for (std::size_t i = 1; i <= bytes; ++i) out[i] = std::uint8_t(~out[i]);
        break;
    }
    case PixelKind::Palette:
        out[0] = kFilterNone;
        std::memcpy(out + 1, image.Row(y), image.width);
        break;
    case PixelKind::Gray:
    case PixelKind::Rgb: {
        const std::size_t bytes = std::size_t(image.width) * (image.kind == PixelKind::Rgb ? 3 : 1);
        const std::uint8_t* row = image.Row(y);
        // The first row's "above" is zeros.
        static const std::uint8_t kNothing[4] = {};
        const std::uint8_t* above = y ? image.Row(y - 1) : nullptr;
        std::uint8_t* o = out + 1;
        out[0] = kFilterUp;
        if (image.kind == PixelKind::Rgb && image.blueFirst) {
            // Up works byte by byte: B, G, R pixels filtered and put in the
            // file's order in one pass.
            for (std::size_t i = 0; i < bytes; i += 3) {
                const std::uint8_t* a = above ? above + i : kNothing;
                o[i] = std::uint8_t(row[i + 2] - a[2]);
                o[i + 1] = std::uint8_t(row[i + 1] - a[1]);
                o[i + 2] = std::uint8_t(row[i] - a[0]);
            }
        } else if (above) {
            for (std::size_t i = 0; i < bytes; ++i) o[i] = std::uint8_t(row[i] - above[i]);
        } else {
            std::memcpy(o, row, bytes);
        }
        break;
    }
    }
}

// A deflate stream of zlib's, ended on every path.
class Deflater {
public:
    Deflater(int level, int windowBits, int memoryLevel) {
        live_ = deflateInit2(&z_, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) ==
                Z_OK;
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (live_) deflateEnd(&z_);
    }
    bool Live() const { return live_; }
    z_stream& Stream() { return z_; }

private:
    z_stream z_ = {};
    bool live_ = false;
};

// The rows as one zlib stream on this thread, written as chunks of up to
// kChunkBytes as the stream grows.
bool WriteRowsOneStream(const ImageView& image, std::size_t rowBytes, ByteSink& sink) {
    const bool full = PageWorkBudget(SaturatedBytes(rowBytes, image.height)) >= kFullStreamBytes;
    Deflater deflater(kIndexLevel, full ? 15 : kSmallWindowBits, full ? 8 : kSmallMemoryLevel);
    if (!deflater.Live()) return false;
    z_stream& z = deflater.Stream();
    Bytes row(rowBytes), chunk(kChunkBytes);
    z.next_out = chunk.data();
    z.avail_out = uInt(chunk.size());
    for (std::uint32_t y = 0;; ++y) {
        const bool last = y == image.height;
        if (!last) {
            MakeRow(image, y, row.data());
            z.next_in = row.data();
            z.avail_in = uInt(row.size());
        }
        for (;;) {
            const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return false;
            const bool done = last ? status == Z_STREAM_END : z.avail_in == 0;
            if (z.avail_out == 0 || (last && done)) {
                if (!WriteChunk(sink, "IDAT", chunk.data(), chunk.size() - z.avail_out))
                    return false;
                z.next_out = chunk.data();
                z.avail_out = uInt(chunk.size());
            }
            if (done) break;
        }
        if (last) return true;
    }
}

}  // namespace

bool EncodePng(const ImageView& image, ByteSink& sink) {
    static const std::uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF ||
        image.height > 0x7FFFFFFF)
        return false;
    std::uint8_t header[13];
    PutBe32(header, image.width);
    PutBe32(header + 4, image.height);
    std::size_t rowBytes = image.width;
    switch (image.kind) {
    case PixelKind::Bilevel:
        header[8] = 1, header[9] = 0;
        rowBytes = (std::size_t(image.width) + 7) / 8;
        break;
    case PixelKind::Gray: header[8] = 8, header[9] = 0; break;
    case PixelKind::Palette: header[8] = 8, header[9] = 3; break;
    case PixelKind::Rgb:
        header[8] = 8, header[9] = 2;
        rowBytes = std::size_t(image.width) * 3;
        break;
    }
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    if (!sink.Write(kSignature, 8) || !WriteChunk(sink, "IHDR", header, 13)) return false;
    if (image.kind == PixelKind::Palette) {
        // Every index the image uses has an entry; those past the image's
        // palette show as black.
        // Rows that arrive as the page is written are read once: their
        // palette is written whole.
        std::uint32_t used = image.feed ? 256 : std::min<std::uint32_t>(image.paletteCount, 256);
        for (std::uint32_t y = 0; y < image.height && used < 256; ++y) {
            const std::uint8_t* row = image.Row(y);
            for (std::uint32_t x = 0; x < image.width; ++x)
                if (row[x] >= used) used = row[x] + 1u;
        }
        used = std::max<std::uint32_t>(used, 1);
        std::uint8_t entries[256 * 3] = {};
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(image.paletteCount, 256); ++i) {
            const Rgb e = image.PaletteEntry(i);
            entries[3 * i] = e.r, entries[3 * i + 1] = e.g, entries[3 * i + 2] = e.b;
        }
        if (!WriteChunk(sink, "PLTE", entries, 3 * used)) return false;
    }
    if (image.xDotsPerMeter > 0 && image.yDotsPerMeter > 0) {
        std::uint8_t phys[9];
        PutBe32(phys, std::uint32_t(image.xDotsPerMeter));
        PutBe32(phys + 4, std::uint32_t(image.yDotsPerMeter));
        phys[8] = 1;  // metres
        if (!WriteChunk(sink, "pHYs", phys, 9)) return false;
    }
    if (image.kind == PixelKind::Bilevel || image.kind == PixelKind::Palette)
        return WriteRowsOneStream(image, rowBytes + 1, sink) &&
               WriteChunk(sink, "IEND", nullptr, 0);
    return DeflateRuns(
               image.height, rowBytes + 1, kPhotoLevel,
               [&](std::size_t y, std::uint8_t* out) { MakeRow(image, std::uint32_t(y), out); },
               [&](const Bytes& piece) {
                   return WriteChunk(sink, "IDAT", piece.data(), piece.size());
               },
               image.feed != nullptr) &&
           WriteChunk(sink, "IEND", nullptr, 0);
}

bool InspectPng(RandomReader& file, FileInfo* info) {
    static const std::uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    std::uint8_t head[33];
    if (!file.ReadAt(0, head, sizeof head) || std::memcmp(head, kSignature, 8) != 0) return false;
    if (Be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    const std::uint32_t width = Be32(head + 16), height = Be32(head + 20);
    const std::uint32_t depth = head[24], colourType = head[25];
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    const std::uint32_t channels = colourType == 0   ? 1
                                   : colourType == 2 ? 3
                                   : colourType == 3 ? 1
                                   : colourType == 4 ? 2
                                   : colourType == 6 ? 4
                                                     : 0;
    if (!channels || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return false;
    if (crc32(0, head + 12, 17) != Be32(head + 29)) return false;
    // Chunks up to the first image data: pHYs comes before it; the file
    // must reach its end chunk.
    std::uint64_t at = 33;
    bool sawData = false, sawEnd = false;
    for (int chunks = 0; chunks < 100000 && !sawEnd; ++chunks) {
        std::uint8_t chunk[8];
        if (!file.ReadAt(at, chunk, 8)) return false;
        const std::uint32_t length = Be32(chunk);
        if (length > 0x7FFFFFFF || !file.Contains(at + 8, std::uint64_t(length) + 4)) return false;
        if (std::memcmp(chunk + 4, "pHYs", 4) == 0 && length == 9) {
            std::uint8_t phys[9];
            if (!file.ReadAt(at + 8, phys, 9)) return false;
            if (phys[8] == 1) {
                info->xDotsPerMeter = std::int32_t(Be32(phys) & 0x7FFFFFFF);
                info->yDotsPerMeter = std::int32_t(Be32(phys + 4) & 0x7FFFFFFF);
            }
        }
        sawData = sawData || std::memcmp(chunk + 4, "IDAT", 4) == 0;
        sawEnd = std::memcmp(chunk + 4, "IEND", 4) == 0;
        at += 12ull + length;
    }
    if (!sawData || !sawEnd) return false;
    info->format = int(FormatCode::Png);
    info->width = std::int32_t(width);
    info->height = std::int32_t(height);
    info->bitsPerPixel = std::int32_t(depth * channels);
    info->imageCount = 1;
    return true;
}

}  // namespace imvara
