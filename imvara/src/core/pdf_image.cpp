#include "pdf_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "group4.h"
#include "parallel.h"
#include "pdf_syntax.h"

namespace imvara {
namespace {

// Flate data: measured on A4 pages, zlib's level 2 takes a quarter of the
// time of its level 6 for a page 8% larger (level 3 takes twice as long as
// 2). A run of rows (about 512 KB) is one thread's item.
constexpr int kFlateLevel = 2;
constexpr std::size_t kFlateRunBytes = 512 * 1024;
constexpr std::size_t kFlateWindow = 32 * 1024;
// At most four runs wait to join the data.
constexpr std::size_t kAhead = 4;

// A raw deflate stream (no zlib header), ended on every path.
class RawDeflate {
public:
    RawDeflate() {
        live_ = deflateInit2(&z_, kFlateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;
    ~RawDeflate() {
        if (live_) deflateEnd(&z_);
    }
    bool Live() const { return live_; }
    z_stream* operator->() { return &z_; }
    z_stream* get() { return &z_; }

private:
    z_stream z_ = {};
    bool live_ = false;
};

// A run of rows, deflated, and the checksum and length of the rows.
struct DeflatedRun {
    Bytes data;
    uLong adler = 1;
    std::size_t length = 0;
};

// The image's bytes as one zlib stream, a run of rows at a time on a few
// threads. Each run is deflated on its own, primed with the 32 KB that come
// before it, and ends on a byte boundary (a sync flush), so that the runs
// follow each other as one stream; the last run ends it. The stream's
// checksum is combined from the runs' own. A run joins the data as soon as
// the runs before it have and is freed; nothing holds a copy of the page:
// RGB rows are put into R, G, B order one at a time.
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
        RawDeflate z;
        if (!z.Live()) return false;
        std::vector<std::uint8_t> scratch(image.kind == PixelKind::Rgb ? perRow : 0);
        const auto row = [&](std::size_t y) {
            return image.kind == PixelKind::Rgb ? RgbRow(image, std::uint32_t(y), scratch.data())
                                                : image.Row(std::uint32_t(y));
        };
        Bytes window, chunk(65536);
        for (std::size_t index; queue.Next(&index);) {
            if (!inOrder.Await(index, queue)) return false;
            DeflatedRun& run = runs[index];
            const std::size_t first = index * rowsPerRun;
            const std::size_t last = std::min<std::size_t>(image.height, first + rowsPerRun);
            if (deflateReset(z.get()) != Z_OK) return false;
            if (first > 0) {
                // The rows before the run, up to the window's size.
                const std::size_t back = std::min(first, (kFlateWindow + perRow - 1) / perRow);
                window.clear();
                for (std::size_t y = first - back; y < first; ++y) {
                    const std::uint8_t* bytes = row(y);
                    window.insert(window.end(), bytes, bytes + perRow);
                }
                const std::size_t keep = std::min(window.size(), kFlateWindow);
                if (deflateSetDictionary(z.get(), window.data() + window.size() - keep,
                                         uInt(keep)) != Z_OK)
                    return false;
            }
            run.data.reserve((last - first) * perRow / 2);
            for (std::size_t y = first; y < last; ++y) {
                const std::uint8_t* bytes = row(y);
                run.adler = adler32(run.adler, bytes, uInt(perRow));
                z->next_in = const_cast<Bytef*>(bytes);
                z->avail_in = uInt(perRow);
                const int flush = y + 1 < last           ? Z_NO_FLUSH
                                  : last == image.height ? Z_FINISH
                                                         : Z_SYNC_FLUSH;
                int status;
                do {
                    z->next_out = chunk.data();
                    z->avail_out = uInt(chunk.size());
                    status = deflate(z.get(), flush);
                    if (status == Z_STREAM_ERROR) return false;
                    run.data.insert(run.data.end(), chunk.data(),
                                    chunk.data() + (chunk.size() - z->avail_out));
                } while (z->avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
            }
            run.length = (last - first) * perRow;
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
        // Encoded straight into the page's data; room for a typical page
        // saves the vector's regrowth copies.
        page.data.reserve(std::size_t(image.stride) * image.height / 8 + 65536);
        VectorSink sink(page.data);
        if (!EncodeJpeg(image, options, sink)) return false;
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
