#include "dib.h"

#include <cstring>

namespace imvara {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// A mask is usable when it is one run of set bits inside the pixel.
bool MaskRun(std::uint32_t mask, std::uint32_t bits, int* shift, int* width) {
    if (mask == 0) return false;
    if (bits < 32 && (mask >> bits) != 0) return false;
    int first = 0;
    while (!((mask >> first) & 1)) ++first;
    int run = 0;
    while (first + run < 32 && ((mask >> (first + run)) & 1)) ++run;
    if (first + run < 32 && (mask >> (first + run)) != 0) return false;
    *shift = first;
    *width = run;
    return true;
}

std::uint8_t Scale(std::uint32_t value, int width) {
    if (width >= 8) return std::uint8_t(value >> (width - 8));
    // Spread a narrow channel over 0..255 so that full scale stays white.
    const std::uint32_t max = (1u << width) - 1;
    return std::uint8_t((value * 255 + max / 2) / max);
}

bool IsGray(const std::uint8_t* quad) {
    return quad[0] == quad[1] && quad[1] == quad[2];
}

}  // namespace

bool CheckDib(const std::uint8_t* dib, std::size_t size, DibLayout* out) {
    if (!dib || size < 40) return false;
    const std::uint32_t headerSize = Le32(dib);
    // BITMAPINFOHEADER and its V2, V3, V4 and V5 successors.
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return false;
    if (headerSize > size) return false;
    const std::int32_t width = std::int32_t(Le32(dib + 4));
    const std::int32_t height = std::int32_t(Le32(dib + 8));
    const std::uint16_t planes = Le16(dib + 12);
    const std::uint16_t bitCount = Le16(dib + 14);
    const std::uint32_t compression = Le32(dib + 16);
    const std::int32_t xDpm = std::int32_t(Le32(dib + 24));
    const std::int32_t yDpm = std::int32_t(Le32(dib + 28));
    const std::uint32_t colorsUsed = Le32(dib + 32);

    DibLayout layout;
    if (width <= 0 || std::uint32_t(width) > kMaxSide) return false;
    if (height == 0 || height == INT32_MIN) return false;
    const std::uint32_t rows = height < 0 ? std::uint32_t(-height) : std::uint32_t(height);
    if (rows > kMaxSide) return false;
    if (planes != 1) return false;
    layout.width = std::uint32_t(width);
    layout.height = rows;
    layout.topDown = height < 0;
    layout.bitCount = bitCount;
    layout.xDotsPerMeter = xDpm > 0 ? xDpm : 0;
    layout.yDotsPerMeter = yDpm > 0 ? yDpm : 0;

    std::uint64_t offset = headerSize;
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        if (compression != kBiRgb) return false;
        break;
    case 16:
    case 32:
        if (compression == kBiRgb) {
            if (bitCount == 16) {
                layout.masks[0] = 0x7C00;
                layout.masks[1] = 0x03E0;
                layout.masks[2] = 0x001F;
            } else {
                layout.masks[0] = 0xFF0000;
                layout.masks[1] = 0x00FF00;
                layout.masks[2] = 0x0000FF;
            }
        } else if (compression == kBiBitfields) {
            // A plain BITMAPINFOHEADER is followed by the three masks; the
            // longer headers hold them.
            const std::uint8_t* maskBytes = dib + 40;
            if (headerSize == 40) {
                if (size - offset < 12) return false;
                offset += 12;
            }
            for (int i = 0; i < 3; ++i) layout.masks[i] = Le32(maskBytes + 4 * i);
            int shift[3], bits[3];
            for (int i = 0; i < 3; ++i)
                if (!MaskRun(layout.masks[i], bitCount, &shift[i], &bits[i])) return false;
            if ((layout.masks[0] & layout.masks[1]) || (layout.masks[1] & layout.masks[2]) ||
                (layout.masks[0] & layout.masks[2]))
                return false;
        } else {
            return false;
        }
        break;
    default: return false;
    }

    // Palette: 2^bits entries unless colorsUsed says fewer; bitmaps of more
    // than 8 bits may carry an optional palette, which is skipped.
    if (bitCount <= 8) {
        const std::uint32_t most = 1u << bitCount;
        if (colorsUsed > most) return false;
        layout.paletteCount = colorsUsed ? colorsUsed : most;
    } else {
        if (colorsUsed > 256) return false;
        layout.paletteCount = 0;
        offset += 4ull * colorsUsed;
    }
    layout.paletteOffset = std::uint32_t(offset);
    offset += 4ull * layout.paletteCount;
    if (offset > size) return false;
    layout.pixelOffset = std::uint32_t(offset);

    const std::uint64_t stride = RowStride(layout.width, bitCount);
    const std::uint64_t pixelBytes = stride * rows;
    if (pixelBytes > size - offset) return false;
    layout.stride = std::uint32_t(stride);

    // What it becomes: bilevel for a black-and-white 1-bit palette, gray for
    // any all-gray palette, palette for other palettes, RGB above 8 bits.
    if (bitCount <= 8) {
        const std::uint8_t* pal = dib + layout.paletteOffset;
        bool allGray = true;
        for (std::uint32_t i = 0; i < layout.paletteCount; ++i)
            allGray = allGray && IsGray(pal + 4 * i);
        const bool blackWhite = bitCount == 1 && layout.paletteCount == 2 && allGray &&
                                ((pal[0] == 0 && pal[4] == 255) || (pal[0] == 255 && pal[4] == 0));
        if (blackWhite) {
            layout.kind = PixelKind::Bilevel;
            layout.outBits = 1;
            layout.outPaletteCount = 2;
        } else if (allGray) {
            layout.kind = PixelKind::Gray;
            layout.outBits = 8;
            layout.outPaletteCount = 0;
        } else {
            layout.kind = PixelKind::Palette;
            layout.outBits = 8;
            layout.outPaletteCount = 1u << bitCount;
        }
    } else {
        layout.kind = PixelKind::Rgb;
        layout.outBits = 24;
        layout.outPaletteCount = 0;
    }
    const std::uint64_t outStride = RowStride(layout.width, layout.outBits);
    const std::uint64_t outPixels = outStride * rows;
    if (outPixels > kMaxPixelBytes) return false;
    layout.outStride = std::uint32_t(outStride);
    layout.outSize =
        std::size_t(kLibraryImageHeaderSize + 4ull * layout.outPaletteCount + outPixels);
    *out = layout;
    return true;
}

namespace {

// The header and palette of a library image; rows follow at pixelOffset (in
// the block, or in the bitmap's block with kBitmapRows).
void WriteHeaderAndPalette(const std::uint8_t* dib, const DibLayout& layout,
                           std::uint32_t headerSize, std::uint32_t pixelOffset,
                           std::uint32_t rowLayout, std::uint8_t* out) {
    const std::uint32_t blueFirst = layout.kind == PixelKind::Rgb ? kBlueFirst : 0;
    PutLe32(out, kLibraryImageMagic);
    PutLe32(out + 4, headerSize);
    PutLe32(out + 8, layout.width);
    PutLe32(out + 12, layout.height);
    PutLe32(out + 16, std::uint32_t(layout.kind));
    PutLe32(out + 20, layout.outBits);
    PutLe32(out + 24, layout.outStride);
    PutLe32(out + 28, layout.outPaletteCount);
    PutLe32(out + 32, std::uint32_t(layout.xDotsPerMeter));
    PutLe32(out + 36, std::uint32_t(layout.yDotsPerMeter));
    PutLe32(out + 40, pixelOffset);
    PutLe32(out + 44, layout.outStride * layout.height);
    PutLe32(out + 48, (layout.topDown ? 0 : kBottomUp) | blueFirst | rowLayout);

    const std::uint8_t* pal = dib + layout.paletteOffset;  // B, G, R, 0 quads
    // Palette entries as R, G, B, 0; indices past the bitmap's palette are black.
    for (std::uint32_t i = 0; i < layout.outPaletteCount; ++i) {
        std::uint8_t* entry = out + headerSize + 4 * i;
        const bool present = i < layout.paletteCount;
        entry[0] = present ? pal[4 * i + 2] : 0;
        entry[1] = present ? pal[4 * i + 1] : 0;
        entry[2] = present ? pal[4 * i + 0] : 0;
        entry[3] = 0;
    }
}

// Rows that a library image holds byte for byte as the bitmap has them,
// except that bilevel rows may carry bits past the last pixel.
bool SameRowLayout(const std::uint8_t* dib, const DibLayout& layout) {
    if (layout.stride != layout.outStride) return false;
    if (layout.bitCount == 24 || layout.kind == PixelKind::Bilevel) return true;
    if (layout.bitCount != 8) return false;
    if (layout.kind == PixelKind::Palette) return true;
    if (layout.kind != PixelKind::Gray || layout.paletteCount != 256) return false;
    const std::uint8_t* pal = dib + layout.paletteOffset;
    for (std::uint32_t i = 0; i < 256; ++i)
        if (pal[4 * i] != i) return false;
    return true;
}

}  // namespace

void ConvertDib(const std::uint8_t* dib, const DibLayout& layout, std::uint8_t* out) {
    // Every byte of the block is written once: the header, the palette, and
    // the rows either copied whole or converted row by row with their
    // padding cleared. The rows keep the bitmap's order and, for 24 bits,
    // its B, G, R bytes.
    const std::uint32_t pixelOffset = kLibraryImageHeaderSize + 4 * layout.outPaletteCount;
    WriteHeaderAndPalette(dib, layout, kLibraryImageHeaderSize, pixelOffset, 0, out);

    const std::uint8_t* pal = dib + layout.paletteOffset;  // B, G, R, 0 quads
    std::uint8_t grayOf[256] = {};
    for (std::uint32_t i = 0; i < layout.paletteCount && i < 256; ++i) grayOf[i] = pal[4 * i];

    const std::uint8_t* pixels = dib + layout.pixelOffset;
    std::uint8_t* rows = out + pixelOffset;
    const std::size_t pixelBytes = std::size_t(layout.outStride) * layout.height;
    // Same layout: one copy of all rows.
    if (SameRowLayout(dib, layout)) {
        std::memcpy(rows, pixels, pixelBytes);
        // Bits past the last pixel of a bilevel row are white in the fax sense.
        if (layout.kind == PixelKind::Bilevel && layout.width % 8) {
            const std::uint8_t keep = std::uint8_t(0xFF << (8 - layout.width % 8));
            for (std::uint32_t y = 0; y < layout.height; ++y)
                rows[std::size_t(y) * layout.outStride + layout.width / 8] &= keep;
        }
        return;
    }
    int shift[3] = {}, bits[3] = {};
    if (layout.bitCount == 16 || layout.bitCount == 32)
        for (int c = 0; c < 3; ++c) MaskRun(layout.masks[c], layout.bitCount, &shift[c], &bits[c]);

    const std::uint32_t used = layout.kind == PixelKind::Rgb ? 3 * layout.width : layout.width;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const std::uint8_t* in = pixels + std::size_t(y) * layout.stride;
        std::uint8_t* row = rows + std::size_t(y) * layout.outStride;
        std::memset(row + used, 0, layout.outStride - used);
        if (layout.kind == PixelKind::Gray || layout.kind == PixelKind::Palette) {
            const std::uint32_t perByte = 8 / layout.bitCount;
            const std::uint32_t valueMask = (1u << layout.bitCount) - 1;
            for (std::uint32_t x = 0; x < layout.width; ++x) {
                std::uint32_t index;
                if (layout.bitCount == 8) {
                    index = in[x];
                } else {
                    const std::uint32_t slot = x % perByte;
                    index = (in[x / perByte] >> (8 - layout.bitCount * (slot + 1))) & valueMask;
                }
                if (layout.kind == PixelKind::Gray) {
                    row[x] = index < layout.paletteCount ? grayOf[index] : 0;
                } else {
                    row[x] = std::uint8_t(index);
                }
            }
        } else {
            // 16 and 32 bits through their masks, stored B, G, R.
            const std::uint32_t bytesPer = layout.bitCount / 8;
            for (std::uint32_t x = 0; x < layout.width; ++x) {
                const std::uint32_t value = bytesPer == 2 ? Le16(in + 2 * x) : Le32(in + 4 * x);
                for (int c = 0; c < 3; ++c)
                    row[3 * x + 2 - c] = Scale((value & layout.masks[c]) >> shift[c], bits[c]);
            }
        }
    }
}

bool RowsServeAsTheyAre(const std::uint8_t* dib, const DibLayout& layout) {
    if (!SameRowLayout(dib, layout)) return false;
    if (layout.kind == PixelKind::Bilevel && layout.width % 8) {
        // The rows must already look as a converted copy would.
        const std::uint8_t spare = std::uint8_t(0xFF >> (layout.width % 8));
        const std::uint8_t* last = dib + layout.pixelOffset + layout.width / 8;
        for (std::uint32_t y = 0; y < layout.height; ++y)
            if (last[std::size_t(y) * layout.stride] & spare) return false;
    }
    return true;
}

std::size_t BitmapRowsImageSize(const DibLayout& layout) {
    return kBitmapRowsHeaderSize + 4 * std::size_t(layout.outPaletteCount);
}

void MakeBitmapRowsImage(const std::uint8_t* dib, const DibLayout& layout, std::uint64_t handle,
                         std::uint8_t* out) {
    WriteHeaderAndPalette(dib, layout, kBitmapRowsHeaderSize, layout.pixelOffset, kBitmapRows, out);
    PutLe32(out + 52, std::uint32_t(handle));
    PutLe32(out + 56, std::uint32_t(handle >> 32));
}

bool ViewBitmapRows(const std::uint8_t* dib, std::size_t size, const BitmapRows& rows,
                    ImageView* view) {
    DibLayout layout;
    if (!CheckDib(dib, size, &layout) || !RowsServeAsTheyAre(dib, layout)) return false;
    if (layout.width != view->width || layout.height != view->height || layout.kind != view->kind ||
        layout.outBits != view->bitsPerPixel || layout.outStride != view->stride ||
        layout.topDown == view->bottomUp || layout.pixelOffset != rows.offset ||
        std::uint64_t(layout.stride) * layout.height != rows.bytes)
        return false;
    // CheckDib found the rows inside the block.
    view->pixels = dib + rows.offset;
    return true;
}

}  // namespace imvara
