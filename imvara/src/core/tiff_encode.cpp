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

#include "formats.h"
#include "parallel.h"
#include "tiff_file.h"

namespace imvara {
namespace {

struct MemoryFile {
    Bytes data;
    toff_t position = 0;
};

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->data.size()) return 0;
    const std::size_t n =
        std::min<std::size_t>(std::size_t(size), f->data.size() - std::size_t(f->position));
    std::memcpy(out, f->data.data() + f->position, n);
    f->position += n;
    return tmsize_t(n);
}
tmsize_t WriteProc(thandle_t h, void* in, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t end = std::size_t(f->position) + std::size_t(size);
    if (end > f->data.size()) f->data.resize(end);
    std::memcpy(f->data.data() + f->position, in, std::size_t(size));
    f->position = end;
    return size;
}
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->data.size() : 0;
    f->position = base + offset;
    return f->position;
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data.size();
}
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

void Quiet(const char*, const char*, va_list) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Deflate strips: measured on A4 pages, libdeflate's level 2 on strips of
// about 64 KB makes files 5% to 8% smaller than one-row strips at its level
// 7 (what libtiff uses by default) in about half the time.
constexpr int kDeflateLevel = 2;
constexpr std::size_t kDeflateStripBytes = 64 * 1024;
// The strips a thread takes at a time: about 256 KB of rows.
constexpr std::size_t kDeflateItemBytes = 256 * 1024;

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

// A run of consecutive strips, compressed.
struct CompressedStrips {
    Bytes data;
    std::vector<std::size_t> sizes;
};

// Every strip through libdeflate (a zlib stream each, as the format's
// Deflate wants), the work shared among threads a run of strips at a time;
// each run, once the runs before it are in, into the file as it is and
// freed. The file gets room for a page of the bitmap's half size up front,
// which costs nothing until written.
bool WriteDeflateStrips(TIFF* t, const ImageView& image, bool paletteAsRgb,
                        std::uint32_t rowsPerStrip, std::size_t rowBytes, MemoryFile& file) {
    const std::size_t strips = (std::size_t(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    const std::size_t stripBytes = rowBytes * rowsPerStrip;
    const std::size_t perItem = std::max<std::size_t>(1, kDeflateItemBytes / stripBytes);
    std::vector<CompressedStrips> items((strips + perItem - 1) / perItem);
    try {
        file.data.reserve(rowBytes * image.height / 2 + 65536);
    } catch (const std::bad_alloc&) {
        // The file grows as it goes instead.
    }
    InOrder inOrder(items.size(), [&](std::size_t index) {
        CompressedStrips& item = items[index];
        std::size_t at = 0;
        for (std::size_t i = 0; i < item.sizes.size(); ++i) {
            const std::uint32_t strip = std::uint32_t(index * perItem + i);
            if (TIFFWriteRawStrip(t, strip, item.data.data() + at, tmsize_t(item.sizes[i])) < 0)
                return false;
            at += item.sizes[i];
        }
        Bytes().swap(item.data);
        return true;
    });
    const bool ok = ShareWork(items.size(), WorkThreads(), [&](WorkQueue& queue) {
        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
            libdeflate_alloc_compressor(kDeflateLevel));
        if (!compressor) return false;
        Bytes rows(stripBytes);
        Bytes packed(libdeflate_zlib_compress_bound(compressor.get(), stripBytes));
        for (std::size_t item; queue.Next(&item);) {
            CompressedStrips& out = items[item];
            const std::size_t first = item * perItem, last = std::min(strips, first + perItem);
            for (std::size_t strip = first; strip < last; ++strip) {
                const std::uint32_t top = std::uint32_t(strip * rowsPerStrip);
                const std::uint32_t count = std::min(rowsPerStrip, image.height - top);
                StripRows(image, paletteAsRgb, top, count, rowBytes, rows.data());
                const std::size_t size = libdeflate_zlib_compress(
                    compressor.get(), rows.data(), rowBytes * count, packed.data(), packed.size());
                if (size == 0) return false;
                out.data.insert(out.data.end(), packed.data(), packed.data() + size);
                out.sizes.push_back(size);
            }
            if (!inOrder.Done(item)) return false;
        }
        return true;
    });
    return ok && inOrder.Complete();
}

}  // namespace

bool EncodeTiff(const ImageView& image, Compression compression, const EncodeOptions& options,
                Bytes* out) {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    MemoryFile file;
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
        if (!WriteDeflateStrips(t, image, paletteAsRgb, rowsPerStrip, rowBytes, file)) return false;
    } else {
        // Whole strips at a time; libtiff may encode in place, so it gets
        // copies.
        const std::size_t stripBytes = rowBytes * rowsPerStrip;
        if (stripBytes / rowsPerStrip != rowBytes) return false;
        if (compression == Compression::None)
            file.data.reserve(std::size_t(rowBytes) * image.height + 65536);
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
    *out = std::move(file.data);
    return true;
}

}  // namespace imvara
