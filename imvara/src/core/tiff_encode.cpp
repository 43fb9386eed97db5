// One page as a TIFF file in memory, through libtiff. Bilevel pages keep
// their bits and say which is black (photometric from the palette); gray
// and palette pages stay so, except that JPEG takes palette pages as RGB.
// Deflate strips are compressed here, on a few threads, and handed to libtiff
// as they are.
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "deflate_runs.h"
#include "file_system.h"
#include "formats.h"
#include "parallel.h"
#include "tiff_file.h"

namespace imvara {
namespace {

// The file libtiff writes: in memory or straight into a file on disk.
class ClientFile {
public:
    virtual ~ClientFile() = default;
    virtual tmsize_t Read(void* out, tmsize_t size) = 0;
    virtual tmsize_t Write(const void* in, tmsize_t size) = 0;
    virtual toff_t Seek(toff_t offset, int whence) = 0;
    virtual toff_t Size() = 0;
    // Room for a file of about this size, where that helps.
    virtual void Expect(std::size_t) {}
};

class MemoryFile final : public ClientFile {
public:
    tmsize_t Read(void* out, tmsize_t size) override {
        if (position_ >= data.size()) return 0;
        const std::size_t n =
            std::min<std::size_t>(std::size_t(size), data.size() - std::size_t(position_));
        std::memcpy(out, data.data() + position_, n);
        position_ += n;
        return tmsize_t(n);
    }
    tmsize_t Write(const void* in, tmsize_t size) override {
        const std::size_t end = std::size_t(position_) + std::size_t(size);
        if (end > data.size()) data.resize(end);
        std::memcpy(data.data() + position_, in, std::size_t(size));
        position_ = end;
        return size;
    }
    toff_t Seek(toff_t offset, int whence) override {
        const toff_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? data.size() : 0;
        return position_ = base + offset;
    }
    toff_t Size() override { return data.size(); }
    // Reserved room costs nothing until it is written.
    void Expect(std::size_t size) override {
        try {
            data.reserve(size);
        } catch (...) {
            // The file grows as it goes instead (also past max_size).
        }
    }

    Bytes data;

private:
    toff_t position_ = 0;
};

// A new file on disk from its start, written through a buffer: libtiff's
// many small writes in order (strips one after the other) become few large
// ones, and the page is never held whole in memory.
class DiskFile final : public ClientFile {
public:
    // The buffer holds up to bufferBytes.
    DiskFile(UpdateFile& file, std::size_t bufferBytes) : file_(file), size_limit_(bufferBytes) {
        buffer_.reserve(size_limit_);
    }
    tmsize_t Read(void* out, tmsize_t size) override {
        if (!Drain() || position_ >= size_) return 0;
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(std::uint64_t(size), size_ - position_));
        if (!file_.ReadAt(position_, out, n)) return 0;
        position_ += n;
        return tmsize_t(n);
    }
    tmsize_t Write(const void* in, tmsize_t size) override {
        const auto* p = static_cast<const std::uint8_t*>(in);
        const std::size_t n = std::size_t(size);
        if (position_ != start_ + buffer_.size() || buffer_.size() + n > size_limit_) {
            if (!Drain()) return -1;
            start_ = position_;
        }
        if (n >= size_limit_) {
            if (!file_.WriteAt(position_, p, n)) {
                failed_ = true;
                return -1;
            }
            start_ += n;
        } else {
            buffer_.insert(buffer_.end(), p, p + n);
        }
        position_ += n;
        size_ = std::max(size_, position_);
        return size;
    }
    toff_t Seek(toff_t offset, int whence) override {
        const toff_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
        return position_ = base + offset;
    }
    toff_t Size() override { return size_; }
    // Everything written is in the file.
    bool Drain() {
        if (!failed_ && !buffer_.empty() && !file_.WriteAt(start_, buffer_.data(), buffer_.size()))
            failed_ = true;
        start_ += buffer_.size();
        buffer_.clear();
        return !failed_;
    }

private:
    UpdateFile& file_;
    const std::size_t size_limit_;
    Bytes buffer_;
    std::uint64_t start_ = 0;  // where the buffer's bytes go
    std::uint64_t position_ = 0, size_ = 0;
    bool failed_ = false;
};

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t size) {
    return static_cast<ClientFile*>(h)->Read(out, size);
}
tmsize_t WriteProc(thandle_t h, void* in, tmsize_t size) {
    return static_cast<ClientFile*>(h)->Write(in, size);
}
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    return static_cast<ClientFile*>(h)->Seek(offset, whence);
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<ClientFile*>(h)->Size();
}
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

void Quiet(const char*, const char*, va_list) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Deflate strips: measured on A4 pages, libdeflate's level 1 on strips of
// about 64 KB makes files within 3% of one-row strips at its level 7 (what
// libtiff uses by default) in a third of the time; level 2 makes them 5% to
// 8% smaller in half the time.
constexpr int kDeflateLevel = 1;
constexpr std::size_t kDeflateStripBytes = 64 * 1024;
// A thread takes a strip at a time; at most four compressed strips wait to
// be written.
constexpr std::size_t kAhead = 4;
// Group 4 pages are one strip, coded a row at a time; libtiff hands the
// coded bytes on whenever this many have gathered.
constexpr std::size_t kGroup4BufferBytes = 16 * 1024;

// Rows [top, top + rows) as the file stores them, one after the other.
void StripRows(const ImageView& image, bool paletteAsRgb, std::uint32_t top, std::uint32_t rows,
               std::size_t rowBytes, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < rows; ++i) {
        std::uint8_t* row = out + rowBytes * i;
        const std::uint32_t y = top + i;
        if (paletteAsRgb) {
            PaletteRowToRgb(image, y, row);
        } else if (image.kind == PixelKind::Rgb && image.blueFirst) {
            RgbRow(image, y, row);
        } else {
            std::memcpy(row, image.Row(y), rowBytes);
        }
    }
}

// Every strip through libdeflate (a zlib stream each, as the format's
// Deflate wants), the strips shared among as many threads as the page's work
// budget holds; each strip, once those before it are in, into the file as
// it is and freed.
bool WriteDeflateStrips(TIFF* t, const ImageView& image, bool paletteAsRgb,
                        std::uint32_t rowsPerStrip, std::size_t rowBytes) {
    const std::size_t strips = (std::size_t(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    const std::size_t stripBytes = rowBytes * rowsPerStrip;
    const unsigned threads =
        image.feed ? 1
                   : ThreadsWithin(PageWorkBudget(SaturatedBytes(rowBytes, image.height)),
                                   DeflateCompressorBytes(kDeflateLevel) + 3 * stripBytes);
    std::vector<Bytes> compressed(strips);
    InOrder inOrder(strips, kAhead, [&](std::size_t strip) {
        Bytes& data = compressed[strip];
        const bool ok =
            TIFFWriteRawStrip(t, std::uint32_t(strip), data.data(), tmsize_t(data.size())) >= 0;
        Bytes().swap(data);
        return ok;
    });
    const bool ok = ShareWork(strips, threads, [&](WorkQueue& queue) {
        UniqueDeflateCompressor compressor(libdeflate_alloc_compressor(kDeflateLevel));
        if (!compressor) return false;
        Bytes rows(stripBytes);
        Bytes packed(libdeflate_zlib_compress_bound(compressor.get(), stripBytes));
        for (std::size_t strip; queue.Next(&strip);) {
            if (!inOrder.Await(strip, queue)) return false;
            const std::uint32_t top = std::uint32_t(strip * rowsPerStrip);
            const std::uint32_t count = std::min(rowsPerStrip, image.height - top);
            StripRows(image, paletteAsRgb, top, count, rowBytes, rows.data());
            const std::size_t size = libdeflate_zlib_compress(
                compressor.get(), rows.data(), rowBytes * count, packed.data(), packed.size());
            if (size == 0) return false;
            compressed[strip].assign(packed.data(), packed.data() + size);
            if (!inOrder.Done(strip)) return false;
        }
        return true;
    });
    return ok && inOrder.Complete();
}

// A Group 4 page as one strip, a row at a time, so that neither the rows nor
// their coding are ever held whole.
bool WriteGroup4Rows(TIFF* t, const ImageView& image, std::size_t rowBytes) {
    if (!TIFFWriteBufferSetup(t, nullptr, tmsize_t(kGroup4BufferBytes))) return false;
    // libtiff may code in place, so it gets a copy of each row.
    Bytes row(rowBytes);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        StripRows(image, false, y, 1, rowBytes, row.data());
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
    }
    return true;
}

// The page through libtiff into file.
bool EncodeTiffTo(const ImageView& image, Compression compression, const EncodeOptions& options,
                  ClientFile& file) {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpen("page", "w", &file, ReadProc, WriteProc,
                                                         SeekProc, CloseProc, SizeProc, MapProc,
                                                         UnmapProc));
    if (!tif) return false;
    TIFF* t = tif.get();
    const bool bilevel = image.kind == PixelKind::Bilevel;
    if (compression == Compression::Group4 && !bilevel) return false;
    if (bilevel && compression == Compression::Jpeg) compression = Compression::Group4;
    const bool paletteAsRgb = image.kind == PixelKind::Palette && compression == Compression::Jpeg;
    const bool rgb = image.kind == PixelKind::Rgb || paletteAsRgb;

    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
    switch (compression) {
    case Compression::None: TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE); break;
    case Compression::Lzw: TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW); break;
    case Compression::Deflate:
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        break;
    case Compression::Group4: TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4); break;
    case Compression::Jpeg: TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG); break;
    }
    if (bilevel) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     image.SetBitIsBlack() ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    } else if (image.kind == PixelKind::Gray) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else if (image.kind == PixelKind::Palette && !paletteAsRgb) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        std::vector<std::uint16_t> map(3 * 256, 0);
        for (std::uint32_t i = 0; i < image.paletteCount; ++i) {
            const Rgb e = image.PaletteEntry(i);
            map[i] = std::uint16_t(e.r * 257), map[256 + i] = std::uint16_t(e.g * 257),
            map[512 + i] = std::uint16_t(e.b * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    } else if (compression == Compression::Jpeg) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    if (compression == Compression::Jpeg) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, options.quality);
        if (rgb) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const std::size_t rowBytes = std::size_t(TIFFScanlineSize(t));
    if (rowBytes == 0) return false;
    std::uint32_t rowsPerStrip = TIFFDefaultStripSize(t, 0);
    if (compression == Compression::Group4) rowsPerStrip = image.height;
    if (compression == Compression::Jpeg) rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;
    if (compression == Compression::Deflate)
        rowsPerStrip =
            std::uint32_t(std::clamp<std::size_t>(kDeflateStripBytes / rowBytes, 1, image.height));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const double xDpi = DotsPerInch(image.xDotsPerMeter), yDpi = DotsPerInch(image.yDotsPerMeter);
    if (xDpi > 0 && yDpi > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xDpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, yDpi);
    }
    if (compression == Compression::Deflate) {
        file.Expect(SaturatedBytes(rowBytes, image.height) / 2 + 65536);
        if (!WriteDeflateStrips(t, image, paletteAsRgb, rowsPerStrip, rowBytes)) return false;
    } else if (compression == Compression::Group4) {
        if (!WriteGroup4Rows(t, image, rowBytes)) return false;
    } else {
        // Whole strips at a time; libtiff may encode in place, so it gets
        // copies.
        const std::size_t stripBytes = rowBytes * rowsPerStrip;
        if (stripBytes / rowsPerStrip != rowBytes) return false;
        if (compression == Compression::None)
            file.Expect(SaturatedBytes(rowBytes, image.height) / 2 * 2 + 65536);
        std::vector<std::uint8_t> strip(stripBytes);
        for (std::uint32_t top = 0, index = 0; top < image.height; top += rowsPerStrip, ++index) {
            const std::uint32_t rows = std::min(rowsPerStrip, image.height - top);
            StripRows(image, paletteAsRgb, top, rows, rowBytes, strip.data());
            if (TIFFWriteEncodedStrip(t, index, strip.data(), tmsize_t(rowBytes * rows)) < 0)
                return false;
        }
    }
    if (!TIFFWriteDirectory(t)) return false;
    tif.reset();
    return true;
}

}  // namespace

bool EncodeTiff(const ImageView& image, Compression compression, const EncodeOptions& options,
                Bytes* out) {
    MemoryFile file;
    if (!EncodeTiffTo(image, compression, options, file)) return false;
    *out = std::move(file.data);
    return true;
}

bool EncodeTiff(const ImageView& image, Compression compression, const EncodeOptions& options,
                UpdateFile& out) {
    DiskFile file(out, FileBufferBytes(image));
    return EncodeTiffTo(image, compression, options, file) && file.Drain();
}

}  // namespace imvara
