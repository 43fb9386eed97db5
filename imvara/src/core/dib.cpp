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
    int s = 0;
    while (!((mask >> s) & 1)) ++s;
    int w = 0;
    while (s + w < 32 && ((mask >> (s + w)) & 1)) ++w;
    if (s + w < 32 && (mask >> (s + w)) != 0) return false;
    *shift = s;
    *width = w;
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

    DibLayout l;
    if (width <= 0 || std::uint32_t(width) > kMaxSide) return false;
    if (height == 0 || height == INT32_MIN) return false;
    const std::uint32_t rows = height < 0 ? std::uint32_t(-height) : std::uint32_t(height);
    if (rows > kMaxSide) return false;
    if (planes != 1) return false;
    l.width = std::uint32_t(width);
    l.height = rows;
    l.topDown = height < 0;
    l.bitCount = bitCount;
    l.xDotsPerMeter = xDpm > 0 ? xDpm : 0;
    l.yDotsPerMeter = yDpm > 0 ? yDpm : 0;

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
                l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
            } else {
                l.masks[0] = 0xFF0000, l.masks[1] = 0x00FF00, l.masks[2] = 0x0000FF;
            }
        } else if (compression == kBiBitfields) {
            // A plain BITMAPINFOHEADER is followed by the three masks; the
            // longer headers hold them.
            const std::uint8_t* maskBytes = dib + 40;
            if (headerSize == 40) {
                if (size - offset < 12) return false;
                offset += 12;
            }
            for (int i = 0; i < 3; ++i) l.masks[i] = Le32(maskBytes + 4 * i);
            int shift[3], bits[3];
            for (int i = 0; i < 3; ++i)
                if (!MaskRun(l.masks[i], bitCount, &shift[i], &bits[i])) return false;
            if ((l.masks[0] & l.masks[1]) || (l.masks[1] & l.masks[2]) || (l.masks[0] & l.masks[2]))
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
        l.paletteCount = colorsUsed ? colorsUsed : most;
    } else {
        if (colorsUsed > 256) return false;
        l.paletteCount = 0;
        offset += 4ull * colorsUsed;
    }
    l.paletteOffset = std::uint32_t(offset);
    offset += 4ull * l.paletteCount;
    if (offset > size) return false;
    l.pixelOffset = std::uint32_t(offset);

    const std::uint64_t stride = RowStride(l.width, bitCount);
    const std::uint64_t pixelBytes = stride * rows;
    if (pixelBytes > size - offset) return false;
    l.stride = std::uint32_t(stride);

    // What it becomes: bilevel for a black-and-white 1-bit palette, gray for
    // any all-gray palette, palette for other palettes, RGB above 8 bits.
    if (bitCount <= 8) {
        const std::uint8_t* pal = dib + l.paletteOffset;
        bool allGray = true;
        for (std::uint32_t i = 0; i < l.paletteCount; ++i) allGray = allGray && IsGray(pal + 4 * i);
        const bool blackWhite = bitCount == 1 && l.paletteCount == 2 && allGray &&
                                ((pal[0] == 0 && pal[4] == 255) || (pal[0] == 255 && pal[4] == 0));
        if (blackWhite) {
            l.kind = PixelKind::Bilevel, l.outBits = 1, l.outPaletteCount = 2;
        } else if (allGray) {
            l.kind = PixelKind::Gray, l.outBits = 8, l.outPaletteCount = 0;
        } else {
            l.kind = PixelKind::Palette, l.outBits = 8, l.outPaletteCount = 1u << bitCount;
        }
    } else {
        l.kind = PixelKind::Rgb, l.outBits = 24, l.outPaletteCount = 0;
    }
    const std::uint64_t outStride = RowStride(l.width, l.outBits);
    const std::uint64_t outPixels = outStride * rows;
    if (outPixels > kMaxPixelBytes) return false;
    l.outStride = std::uint32_t(outStride);
    l.outSize = std::size_t(kLibraryImageHeaderSize + 4ull * l.outPaletteCount + outPixels);
    *out = l;
    return true;
}

namespace {

// The header and palette of a library image; rows follow at pixelOffset (in
// the block, or in the bitmap's block with kBitmapRows).
void WriteHeaderAndPalette(const std::uint8_t* dib, const DibLayout& l, std::uint32_t headerSize,
                           std::uint32_t pixelOffset, std::uint32_t rowLayout, std::uint8_t* out) {
    const std::uint32_t blueFirst = l.kind == PixelKind::Rgb ? kBlueFirst : 0;
    PutLe32(out, kLibraryImageMagic);
    PutLe32(out + 4, headerSize);
    PutLe32(out + 8, l.width);
    PutLe32(out + 12, l.height);
    PutLe32(out + 16, std::uint32_t(l.kind));
    PutLe32(out + 20, l.outBits);
    PutLe32(out + 24, l.outStride);
    PutLe32(out + 28, l.outPaletteCount);
    PutLe32(out + 32, std::uint32_t(l.xDotsPerMeter));
    PutLe32(out + 36, std::uint32_t(l.yDotsPerMeter));
    PutLe32(out + 40, pixelOffset);
    PutLe32(out + 44, l.outStride * l.height);
    PutLe32(out + 48, (l.topDown ? 0 : kBottomUp) | blueFirst | rowLayout);

    const std::uint8_t* pal = dib + l.paletteOffset;  // B, G, R, 0 quads
    // Palette entries as R, G, B, 0; indices past the bitmap's palette are black.
    for (std::uint32_t i = 0; i < l.outPaletteCount; ++i) {
        std::uint8_t* entry = out + headerSize + 4 * i;
        const bool present = i < l.paletteCount;
        entry[0] = present ? pal[4 * i + 2] : 0;
        entry[1] = present ? pal[4 * i + 1] : 0;
        entry[2] = present ? pal[4 * i + 0] : 0;
        entry[3] = 0;
    }
}

// Rows that a library image holds byte for byte as the bitmap has them,
// except that bilevel rows may carry bits past the last pixel.
bool SameRowLayout(const std::uint8_t* dib, const DibLayout& l) {
    if (l.stride != l.outStride) return false;
    if (l.bitCount == 24 || l.kind == PixelKind::Bilevel) return true;
    if (l.bitCount != 8) return false;
    if (l.kind == PixelKind::Palette) return true;
    if (l.kind != PixelKind::Gray || l.paletteCount != 256) return false;
    const std::uint8_t* pal = dib + l.paletteOffset;
    for (std::uint32_t i = 0; i < 256; ++i)
        if (pal[4 * i] != i) return false;
    return true;
}

}  // namespace

void ConvertDib(const std::uint8_t* dib, const DibLayout& l, std::uint8_t* out) {
    // Every byte of the block is written once: the header, the palette, and
    // the rows either copied whole or converted row by row with their
    // padding cleared. The rows keep the bitmap's order and, for 24 bits,
    // its B, G, R bytes.
    const std::uint32_t pixelOffset = kLibraryImageHeaderSize + 4 * l.outPaletteCount;
    WriteHeaderAndPalette(dib, l, kLibraryImageHeaderSize, pixelOffset, 0, out);

    const std::uint8_t* pal = dib + l.paletteOffset;  // B, G, R, 0 quads
    std::uint8_t grayOf[256] = {};
    for (std::uint32_t i = 0; i < l.paletteCount && i < 256; ++i) grayOf[i] = pal[4 * i];

    const std::uint8_t* pixels = dib + l.pixelOffset;
    std::uint8_t* rows = out + pixelOffset;
    const std::size_t pixelBytes = std::size_t(l.outStride) * l.height;
    // Same layout: one copy of all rows.
    if (SameRowLayout(dib, l)) {
        std::memcpy(rows, pixels, pixelBytes);
        // Bits past the last pixel of a bilevel row are white in the fax sense.
        if (l.kind == PixelKind::Bilevel && l.width % 8) {
            const std::uint8_t keep = std::uint8_t(0xFF << (8 - l.width % 8));
            for (std::uint32_t y = 0; y < l.height; ++y)
                rows[std::size_t(y) * l.outStride + l.width / 8] &= keep;
        }
        return;
    }
    int shift[3] = {}, bits[3] = {};
    if (l.bitCount == 16 || l.bitCount == 32)
        for (int c = 0; c < 3; ++c) MaskRun(l.masks[c], l.bitCount, &shift[c], &bits[c]);

    const std::uint32_t used = l.kind == PixelKind::Rgb ? 3 * l.width : l.width;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        const std::uint8_t* in = pixels + std::size_t(y) * l.stride;
        std::uint8_t* row = rows + std::size_t(y) * l.outStride;
        std::memset(row + used, 0, l.outStride - used);
        if (l.kind == PixelKind::Gray || l.kind == PixelKind::Palette) {
            const std::uint32_t perByte = 8 / l.bitCount;
            const std::uint32_t valueMask = (1u << l.bitCount) - 1;
            for (std::uint32_t x = 0; x < l.width; ++x) {
                std::uint32_t index;
                if (l.bitCount == 8) {
                    index = in[x];
                } else {
                    const std::uint32_t slot = x % perByte;
                    index = (in[x / perByte] >> (8 - l.bitCount * (slot + 1))) & valueMask;
                }
                if (l.kind == PixelKind::Gray) {
                    row[x] = index < l.paletteCount ? grayOf[index] : 0;
                } else {
                    row[x] = std::uint8_t(index);
                }
            }
        } else {
            // 16 and 32 bits through their masks, stored B, G, R.
            const std::uint32_t bytesPer = l.bitCount / 8;
            for (std::uint32_t x = 0; x < l.width; ++x) {
                const std::uint32_t value = bytesPer == 2 ? Le16(in + 2 * x) : Le32(in + 4 * x);
                for (int c = 0; c < 3; ++c)
                    row[3 * x + 2 - c] = Scale((value & l.masks[c]) >> shift[c], bits[c]);
            }
        }
    }
}

bool RowsServeAsTheyAre(const std::uint8_t* dib, const DibLayout& l) {
    if (!SameRowLayout(dib, l)) return false;
    if (l.kind == PixelKind::Bilevel && l.width % 8) {
        // The rows must already look as a converted copy would.
        const std::uint8_t spare = std::uint8_t(0xFF >> (l.width % 8));
        const std::uint8_t* last = dib + l.pixelOffset + l.width / 8;
        for (std::uint32_t y = 0; y < l.height; ++y)
            if (last[std::size_t(y) * l.stride] & spare) return false;
    }
    return true;
}

std::size_t BitmapRowsImageSize(const DibLayout& l) {
    return kBitmapRowsHeaderSize + 4 * std::size_t(l.outPaletteCount);
}

void MakeBitmapRowsImage(const std::uint8_t* dib, const DibLayout& l, std::uint64_t handle,
                         std::uint8_t* out) {
    WriteHeaderAndPalette(dib, l, kBitmapRowsHeaderSize, l.pixelOffset, kBitmapRows, out);
    PutLe32(out + 52, std::uint32_t(handle));
    PutLe32(out + 56, std::uint32_t(handle >> 32));
}

bool ViewBitmapRows(const std::uint8_t* dib, std::size_t size, const BitmapRows& rows,
                    ImageView* view) {
    DibLayout l;
    if (!CheckDib(dib, size, &l) || !RowsServeAsTheyAre(dib, l)) return false;
    if (l.width != view->width || l.height != view->height || l.kind != view->kind ||
        l.outBits != view->bitsPerPixel || l.outStride != view->stride ||
        l.topDown == view->bottomUp || l.pixelOffset != rows.offset ||
        std::uint64_t(l.stride) * l.height != rows.bytes)
        return false;
    // CheckDib found the rows inside the block.
    view->pixels = dib + rows.offset;
    return true;
}

}  // namespace imvara
