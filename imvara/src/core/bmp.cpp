// BMP: a BITMAPFILEHEADER and BITMAPINFOHEADER, bottom-up rows, a palette
// for 1- and 8-bit images (gray images get a gray ramp).
#include <vector>

#include "formats.h"
#include "inspect.h"

namespace imvara {

// Writes the header, then the palette, then the rows bottom row first, each at RowStride bytes. It
// fails when the file would pass 0xFFFFFFFF bytes or when the sink refuses a write.
bool EncodeBmp(const ImageView& image, ByteSink& sink) {
    const std::uint32_t bits = image.bitsPerPixel;
    // A gray image gets a full 256-entry ramp, an RGB image no palette, and any other image its
    // own palette count.
    const std::uint32_t paletteCount = image.kind == PixelKind::Gray  ? 256
                                       : image.kind == PixelKind::Rgb ? 0
                                                                      : image.paletteCount;
    const std::uint64_t stride = RowStride(image.width, bits);
    // The 14-byte file header, the 40-byte info header and 4 bytes per palette entry. An 8-bit
    // gray image's pixels therefore start at 54 + 1024 = 1078.
    const std::uint64_t pixelOffset = 14 + 40 + 4ull * paletteCount;
    const std::uint64_t fileSize = pixelOffset + stride * image.height;
    // The file size and the pixel offset are 32-bit fields, so a larger file is refused before
    // anything reaches the sink.
    if (fileSize > 0xFFFFFFFFull) return false;

    Bytes head;
    head.reserve(std::size_t(pixelOffset));
    head.push_back('B');
    head.push_back('M');
    AppendLe32(head, std::uint32_t(fileSize));
    AppendLe32(head, 0);
    AppendLe32(head, std::uint32_t(pixelOffset));
    AppendLe32(head, 40);
    AppendLe32(head, image.width);
    // The height is written positive, which marks the rows bottom-up, the order both write paths
    // below produce.
    AppendLe32(head, image.height);
    AppendLe16(head, 1);
    AppendLe16(head, bits);
    AppendLe32(head, 0);  // BI_RGB
    AppendLe32(head, std::uint32_t(stride * image.height));
    AppendLe32(head, std::uint32_t(image.xDotsPerMeter));
    AppendLe32(head, std::uint32_t(image.yDotsPerMeter));
    AppendLe32(head, paletteCount);
    AppendLe32(head, 0);
    for (std::uint32_t i = 0; i < paletteCount; ++i) {
        if (image.kind == PixelKind::Gray) {
            // Entry i of the ramp is (i, i, i, 0), so pixel value v shows as gray level v.
            head.insert(head.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
        } else {
            const Rgb e = image.PaletteEntry(i);
            // Entries go in the file's blue, green, red, reserved order, whatever order
            // PaletteEntry holds them in.
            head.insert(head.end(), {e.b, e.g, e.r, 0});
        }
    }
    if (!sink.Write(head.data(), head.size())) return false;

    // A library image kept in a bitmap's own order is already the file's rows.
    const bool asBitmap = image.kind == PixelKind::Rgb ? image.blueFirst : true;
    // The whole block goes out in one write only when the rows are already bottom-up, already in
    // the file's byte order and at the file's stride.
    if (image.bottomUp && asBitmap && stride == image.stride)
        return sink.Write(image.pixels, std::size_t(stride) * image.height);
    std::vector<std::uint8_t> row(std::size_t(stride), 0);
    // y runs from height - 1 down to 0. The post-decrement test stops at 0 without the unsigned
    // wrap.
    for (std::uint32_t y = image.height; y-- > 0;) {
        const std::uint8_t* in = image.Row(y);
        // Red-first rows are swapped into a zero-filled scratch row. Only the 3 * width pixel
        // bytes are overwritten, so the row's padding stays zero.
        if (image.kind == PixelKind::Rgb && !image.blueFirst) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                row[3 * x + 0] = in[3 * x + 2];
                row[3 * x + 1] = in[3 * x + 1];
                row[3 * x + 2] = in[3 * x + 0];
            }
            if (!sink.Write(row.data(), row.size())) return false;
        } else {
            // Library rows already have the BMP stride and byte layout.
            if (!sink.Write(in, std::size_t(stride))) return false;
        }
    }
    return true;
}

// It fills info only after every check passes: the signature, the header size, the dimensions and
// the bit count.
bool InspectBmp(RandomReader& file, FileInfo* info) {
    std::uint8_t h[54];
    if (!file.ReadAt(0, h, sizeof h) || h[0] != 'B' || h[1] != 'M') return false;
    const std::uint32_t pixelOffset = Le32(h + 10);
    const std::uint32_t headerSize = Le32(h + 14);
    // 40 to 124 bytes covers BITMAPINFOHEADER through BITMAPV5HEADER.
    if (headerSize < 40 || headerSize > 124) return false;
    const std::int32_t width = std::int32_t(Le32(h + 18));
    const std::int32_t height = std::int32_t(Le32(h + 22));
    const std::uint32_t bits = Le16(h + 28);
    // A negative height means top-down. INT32_MIN is refused because its negation does not fit in
    // 32 bits.
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const std::uint64_t rows = height < 0 ? -std::int64_t(height) : height;
    const std::uint32_t compression = Le32(h + 30);
    // Only BI_RGB (0) has a pixel size computable from stride and rows; compressed bitmaps skip
    // this check. For example, height -600 gives 600 rows here.
    if (compression == 0 &&
        !file.Contains(pixelOffset, RowStride(std::uint32_t(width), bits) * rows))
        return false;
    info->format = int(FormatCode::Bmp);
    info->width = width;
    info->height = std::int32_t(rows);
    info->bitsPerPixel = std::int32_t(bits);
    info->xDotsPerMeter = std::int32_t(Le32(h + 38));
    info->yDotsPerMeter = std::int32_t(Le32(h + 42));
    info->imageCount = 1;
    return true;
}

}  // namespace imvara
