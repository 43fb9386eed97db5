/*
 * Checks a library image block against the layout described in image.h and turns it into an
 * ImageView, and converts resolutions between dots per metre and dots per inch. The four-argument
 * parse does all the checking and also reports where the rows are kept, in the block or in the
 * bitmap's block. The three-argument parse wraps it and accepts only self-contained blocks. On any
 * failure the outputs are left as they were, because the fields are gathered in a local view and
 * copied out only at the end.
 */
#include "image.h"

#include <cmath>

namespace imvara {

bool ParseLibraryImage(const std::uint8_t* block, std::size_t size, ImageView* view) {
    BitmapRows rows;
    ImageView v;
    // A nonzero handle means the rows stay in the bitmap, so the view would have null pixels; this
    // overload accepts only blocks that hold their own rows.
    if (!ParseLibraryImage(block, size, &v, &rows) || rows.handle != 0) return false;
    *view = v;
    return true;
}

bool ParseLibraryImage(const std::uint8_t* block, std::size_t size, ImageView* view,
                       BitmapRows* rows) {
    if (!block || size < kLibraryImageHeaderSize) return false;
    if (Le32(block) != kLibraryImageMagic) return false;
    const std::uint32_t headerSize = Le32(block + 4);
    if (headerSize != kLibraryImageHeaderSize && headerSize != kBitmapRowsHeaderSize) return false;
    if (headerSize > size) return false;
    ImageView v;
    v.width = Le32(block + 8);
    v.height = Le32(block + 12);
    const std::uint32_t kind = Le32(block + 16);
    v.bitsPerPixel = Le32(block + 20);
    v.stride = Le32(block + 24);
    v.paletteCount = Le32(block + 28);
    v.xDotsPerMeter = std::int32_t(Le32(block + 32));
    v.yDotsPerMeter = std::int32_t(Le32(block + 36));
    const std::uint32_t pixelOffset = Le32(block + 40);
    const std::uint32_t pixelBytes = Le32(block + 44);
    const std::uint32_t layout = Le32(block + 48);
    // Any layout bit other than the three known flags makes the block invalid.
    if (layout & ~(kBottomUp | kBlueFirst | kBitmapRows)) return false;
    // The longer header belongs to an image whose rows stay in the bitmap.
    const bool inBitmap = (layout & kBitmapRows) != 0;
    // The flag and the header size must agree: the 60-byte header goes with kBitmapRows, and the
    // 52-byte header goes without it.
    if (inBitmap != (headerSize == kBitmapRowsHeaderSize)) return false;
    v.bottomUp = (layout & kBottomUp) != 0;
    v.blueFirst = (layout & kBlueFirst) != 0;
    if (v.width < 1 || v.width > kMaxSide || v.height < 1 || v.height > kMaxSide) return false;
    switch (kind) {
    case std::uint32_t(PixelKind::Bilevel):
        if (v.bitsPerPixel != 1 || v.paletteCount != 2) return false;
        break;
    case std::uint32_t(PixelKind::Gray):
        if (v.bitsPerPixel != 8 || v.paletteCount != 0) return false;
        break;
    case std::uint32_t(PixelKind::Palette):
        if (v.bitsPerPixel != 8 || v.paletteCount < 1 || v.paletteCount > 256) return false;
        break;
    case std::uint32_t(PixelKind::Rgb):
        if (v.bitsPerPixel != 24 || v.paletteCount != 0) return false;
        break;
    default: return false;
    }
    v.kind = PixelKind(kind);
    if (v.blueFirst && v.kind != PixelKind::Rgb) return false;
    // The stride must be exactly the 4-byte-aligned row size. For example, a bilevel width of 100
    // gives (100 + 31) / 32 * 4 = 16 bytes.
    if (v.stride != RowStride(v.width, v.bitsPerPixel)) return false;
    // The product is taken in 64 bits, so stride times height cannot wrap before it is compared
    // with pixelBytes.
    if (std::uint64_t(v.stride) * v.height != pixelBytes) return false;
    // The palette sits right after the header, 4 bytes per entry, and must end inside the block.
    const std::uint64_t paletteEnd = headerSize + 4ull * v.paletteCount;
    if (paletteEnd > size) return false;
    v.palette = block + headerSize;
    BitmapRows where;
    if (inBitmap) {
        // Checked against the bitmap's block when that is found.
        where.handle = std::uint64_t(Le32(block + 52)) | std::uint64_t(Le32(block + 56)) << 32;
        // A zero handle marks a self-contained image in BitmapRows, so a block that claims bitmap
        // rows must name a real handle.
        if (where.handle == 0) return false;
        where.offset = pixelOffset;
        where.bytes = pixelBytes;
    } else {
        // The rows must start after the palette and end inside the block. Writing the test as size
        // - pixelOffset avoids overflowing pixelOffset + pixelBytes.
        if (pixelOffset < paletteEnd || pixelOffset > size || pixelBytes > size - pixelOffset)
            return false;
        v.pixels = block + pixelOffset;
    }
    if (v.kind == PixelKind::Bilevel) {
        // One black and one white entry, as the importer makes them.
        for (int i = 0; i < 2; ++i) {
            const Rgb e = v.PaletteEntry(i);
            // Each entry must be a gray of exactly 0 or 255.
            if (e.r != e.g || e.g != e.b || (e.r != 0 && e.r != 255)) return false;
        }
        // Both entries are pure black or white, so different red bytes mean one of each;
        // SetBitIsBlack relies on this.
        if (v.palette[0] == v.palette[4]) return false;
    }
    if (v.xDotsPerMeter < 0 || v.yDotsPerMeter < 0) return false;
    *view = v;
    *rows = where;
    return true;
}

double DotsPerInch(std::int32_t dotsPerMeter) {
    // Zero or negative means unknown, which is reported as 0.
    if (dotsPerMeter <= 0) return 0;
    const double dpi = dotsPerMeter * 0.0254;
    const double whole = std::round(dpi);
    // Snaps values close to a whole number. For example, 11811 * 0.0254 = 299.9994, which is
    // within 0.05 of 300, so 300 is returned.
    return std::fabs(dpi - whole) < 0.05 ? whole : dpi;
}

std::int32_t DotsPerMeterFromInch(double dotsPerInch) {
    // The negated test also rejects NaN. The cap keeps the result well inside int32: 1e6 / 0.0254
    // is about 39.4 million.
    if (!(dotsPerInch > 0) || dotsPerInch > 1e6) return 0;
    return std::int32_t(std::lround(dotsPerInch / 0.0254));
}

}  // namespace imvara
