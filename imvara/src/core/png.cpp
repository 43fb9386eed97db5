// PNG through libpng: bilevel as 1-bit gray, gray and palette as such, RGB;
// the resolution as pHYs in pixels per metre.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "formats.h"
#include "inspect.h"

namespace imvara {
namespace {

void WriteToSink(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
    if (!sink->Write(data, size)) png_error(png, "write failed");
}
void FlushNothing(png_structp) {}
void Warning(png_structp, png_const_charp) {}

}  // namespace

bool EncodePng(const ImageView& image, ByteSink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Rows handed to libpng live outside the jump's reach.
    std::vector<std::uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, WriteToSink, FlushNothing);
    int colourType = PNG_COLOR_TYPE_RGB, depth = 8;
    switch (image.kind) {
    case PixelKind::Bilevel: colourType = PNG_COLOR_TYPE_GRAY, depth = 1; break;
    case PixelKind::Gray: colourType = PNG_COLOR_TYPE_GRAY; break;
    case PixelKind::Palette: colourType = PNG_COLOR_TYPE_PALETTE; break;
    case PixelKind::Rgb: break;
    }
    png_set_IHDR(png, info, image.width, image.height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.kind == PixelKind::Palette) {
        // Indices past the image's palette show as black.
        png_color entries[256] = {};
        for (std::uint32_t i = 0; i < image.paletteCount; ++i) {
            const Rgb e = image.PaletteEntry(i);
            entries[i] = {e.r, e.g, e.b};
        }
        std::uint32_t used = image.paletteCount;
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x)
                if (image.Row(y)[x] >= used) used = image.Row(y)[x] + 1u;
        png_set_PLTE(png, info, entries, int(used));
    }
    if (image.xDotsPerMeter > 0 && image.yDotsPerMeter > 0)
        png_set_pHYs(png, info, png_uint_32(image.xDotsPerMeter), png_uint_32(image.yDotsPerMeter),
                     PNG_RESOLUTION_METER);
    if (image.kind == PixelKind::Rgb || image.kind == PixelKind::Gray) {
        // Measured on A4 pages: the Up filter alone at zlib level 3 makes a
        // file within 1% of libpng's default (every filter, level 6) in
        // about half its time; levels 1 and 2 make files 13% to 19% larger.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_level(png, 3);
    }
    png_write_info(png, info);
    if (image.kind == PixelKind::Rgb && image.blueFirst) png_set_bgr(png);
    row.resize(std::size_t(image.stride));
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (image.kind == PixelKind::Bilevel) {
            // PNG gray: a set bit is white.
            BilevelRowSetIsBlack(image, y, row.data());
            for (std::uint8_t& b : row) b = std::uint8_t(~b);
            png_write_row(png, row.data());
        } else {
            png_write_row(png, image.Row(y));
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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
