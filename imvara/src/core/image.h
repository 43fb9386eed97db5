// The library image: what ImvImportDib makes of a device-independent bitmap
// and what every encoder reads. The block is checked whenever a handle comes
// back:
//
//   offset  size  field
//        0     4  magic "IMVI"
//        4     4  header size (52, or 60 with kBitmapRows)
//        8     4  width in pixels (1 .. kMaxSide)
//       12     4  height in pixels (1 .. kMaxSide)
//       16     4  pixel kind (PixelKind)
//       20     4  bits per pixel: 1 (bilevel), 8 (gray, palette), 24 (RGB)
//       24     4  row stride in bytes, a multiple of 4
//       28     4  palette entries (bilevel 2, palette 1..256, otherwise 0)
//       32     4  horizontal resolution, pixels per metre (0: unknown)
//       36     4  vertical resolution, pixels per metre
//       40     4  offset of the first pixel row: from the block's start, or
//                 with kBitmapRows from the start of the bitmap's block
//       44     4  pixel bytes (stride * height)
//       48     4  row layout: kBottomUp (rows bottom row first), kBlueFirst
//                 (RGB pixels as B, G, R bytes); both are a bitmap's own order.
//                 kBitmapRows: the rows stay in the bitmap's own block
//       52     8  kBitmapRows only: the bitmap's global-memory handle
//   header size   palette: entries of 4 bytes R, G, B, 0
//   pixelOffset   rows (top row first unless kBottomUp); RGB pixels as R, G,
//                 B bytes unless kBlueFirst; bilevel rows with the leftmost
//                 pixel in the high bit
//
// The importer keeps a bitmap's row order and byte order. When the bitmap's
// rows already are what a library image holds (24-bit, black-and-white
// 1-bit, 8-bit palette or plain gray ramp), the library image is only the
// header and palette and refers to the bitmap's rows (kBitmapRows): the
// bitmap must stay until its library image is freed. Other bitmaps are
// converted into a self-contained block. Every encoder reads rows through
// ImageView::Row and takes either byte order.
//
// All numbers are little-endian. A bilevel image's palette says which bit
// value is black; it is always one black and one white entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace imvara {

class RowFeed;

enum class PixelKind : std::uint32_t { Bilevel = 1, Gray = 2, Palette = 3, Rgb = 4 };

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr std::uint32_t kLibraryImageMagic = 0x49564D49;  // "IMVI"
constexpr std::uint32_t kLibraryImageHeaderSize = 52;
constexpr std::uint32_t kBitmapRowsHeaderSize = 60;
constexpr std::uint32_t kBottomUp = 1;
constexpr std::uint32_t kBlueFirst = 2;
constexpr std::uint32_t kBitmapRows = 4;
// Larger than any scanned page (a 300 dpi page 5 m long), small enough that
// no size computed from it overflows 32 bits in the codecs.
constexpr std::uint32_t kMaxSide = 60000;
constexpr std::uint64_t kMaxPixelBytes = 1ull << 30;

// A checked view of a library image. The palette points into the block, the
// pixels into the block or into the bitmap's.
struct ImageView {
    PixelKind kind = PixelKind::Rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t stride = 0;
    std::uint32_t paletteCount = 0;
    std::int32_t xDotsPerMeter = 0;
    std::int32_t yDotsPerMeter = 0;
    const std::uint8_t* palette = nullptr;  // paletteCount entries of R, G, B, 0
    const std::uint8_t* pixels = nullptr;   // the first row in memory
    bool bottomUp = false;                  // rows in memory from the bottom one up
    bool blueFirst = false;                 // RGB pixels as B, G, R
    // Rows that arrive while the page is written (row_feed.h): then pixels
    // is null and Row asks the feed, top row first, never more than a few
    // rows back.
    RowFeed* feed = nullptr;

    // The image's row y, counted from the top.
    const std::uint8_t* Row(std::uint32_t y) const;
    Rgb PaletteEntry(std::uint32_t i) const {
        const std::uint8_t* p = palette + 4 * std::size_t(i);
        return {p[0], p[1], p[2]};
    }
    // Bilevel only: a set bit is black (the fax convention) rather than white.
    bool SetBitIsBlack() const { return palette[4] < palette[0]; }
};

// Where the rows of a library image that refers to its bitmap lie.
struct BitmapRows {
    std::uint64_t handle = 0;  // the bitmap's global-memory handle; 0 for a self-contained image
    std::uint32_t offset = 0;  // of the first row in the bitmap's block
    std::uint32_t bytes = 0;
};

// Checks a self-contained block (header, sizes, palette and pixels inside it)
// and fills view. False for anything that is not a whole library image.
bool ParseLibraryImage(const std::uint8_t* block, std::size_t size, ImageView* view);
// The same for either layout. For an image whose rows stay in its bitmap,
// view->pixels is null and rows says where they are (ViewBitmapRows in dib.h
// finds them); for a self-contained one rows->handle is 0.
bool ParseLibraryImage(const std::uint8_t* block, std::size_t size, ImageView* view,
                       BitmapRows* rows);

// rows * rowBytes, or SIZE_MAX where a size_t cannot hold it (a streamed
// page of a 32-bit process may be larger than its address space).
inline std::size_t SaturatedBytes(std::uint64_t rowBytes, std::uint64_t rows) {
    const std::uint64_t bytes = rowBytes * rows;
    return bytes > SIZE_MAX ? SIZE_MAX : std::size_t(bytes);
}

// Rows stride for a width at a bit count, 4-byte aligned.
inline std::uint64_t RowStride(std::uint64_t width, std::uint32_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// Dots per inch for a resolution in dots per metre; 0 when unknown. A value
// within 0.05 of a whole number is taken as that number, since bitmaps carry
// whole dots per inch rounded to whole dots per metre (300 dpi is 11811).
double DotsPerInch(std::int32_t dotsPerMeter);
std::int32_t DotsPerMeterFromInch(double dotsPerInch);

// Rows a page's writer fetches band by band (row_feed.h). Row(y) is the
// window's row while y lies in it, otherwise the feed moves on.
class RowFeed {
public:
    const std::uint8_t* Row(std::uint32_t y) {
        const std::uint32_t at = y - first_;
        return at < count_ ? window_ + std::size_t(at) * stride_ : Fetch(y);
    }
    // Once the page is encoded, before it joins the document: every row
    // came and the caller keeps the page.
    virtual bool Finish() = 0;
    // The page was ended before its last row.
    virtual bool Failed() const = 0;

protected:
    virtual ~RowFeed() = default;
    virtual const std::uint8_t* Fetch(std::uint32_t y) = 0;
    std::uint8_t* window_ = nullptr;
    std::size_t stride_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

inline const std::uint8_t* ImageView::Row(std::uint32_t y) const {
    if (feed) return feed->Row(y);
    return pixels + std::size_t(bottomUp ? height - 1 - y : y) * stride;
}

}  // namespace imvara
