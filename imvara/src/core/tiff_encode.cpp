// One page as a TIFF file in memory, through libtiff. Bilevel pages keep
// their bits and say which is black (photometric from the palette); gray
// and palette pages stay so, except that JPEG takes palette pages as RGB.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "formats.h"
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
    std::uint32_t rowsPerStrip = TIFFDefaultStripSize(t, 0);
    if (compression == Compression::Group4) rowsPerStrip = image.height;
    if (compression == Compression::Jpeg) rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const double xDpi = DotsPerInch(image.xDotsPerMeter), yDpi = DotsPerInch(image.yDotsPerMeter);
    if (xDpi > 0 && yDpi > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xDpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, yDpi);
    }
    // Whole strips at a time: libtiff's Deflate hands a strip written in one
    // call to libdeflate. libtiff may encode in place, so it gets copies.
    const std::size_t rowBytes = std::size_t(TIFFScanlineSize(t));
    const std::size_t stripBytes = rowBytes * rowsPerStrip;
    if (rowBytes == 0 || stripBytes / rowsPerStrip != rowBytes) return false;
    if (compression == Compression::None)
        file.data.reserve(std::size_t(rowBytes) * image.height + 65536);
    std::vector<std::uint8_t> strip(stripBytes);
    for (std::uint32_t top = 0, index = 0; top < image.height; top += rowsPerStrip, ++index) {
        const std::uint32_t rows = std::min(rowsPerStrip, image.height - top);
        for (std::uint32_t i = 0; i < rows; ++i) {
            std::uint8_t* row = &strip[rowBytes * i];
            const std::uint32_t y = top + i;
            if (paletteAsRgb) {
                PaletteRowToRgb(image, y, row);
            } else if (image.blueFirst) {
                RgbRow(image, y, row);
            } else {
                std::memcpy(row, image.Row(y), rowBytes);
            }
        }
        if (TIFFWriteEncodedStrip(t, index, strip.data(), tmsize_t(rowBytes * rows)) < 0)
            return false;
    }
    if (!TIFFWriteDirectory(t)) return false;
    tif.reset();
    *out = std::move(file.data);
    return true;
}

}  // namespace imvara
