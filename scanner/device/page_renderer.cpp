/*
 * Draws a simulated test page into the pixel bytes of a device-independent bitmap and works out
 * that bitmap's size and header. LayoutPage or LayoutDrawnPage sizes the bitmap from the settings
 * first, and WriteDibHeader writes its header and palette. RenderPage then draws a whole page, and
 * RenderRows draws a strip of top-down rows; both go through DrawPage, which places every shape in
 * mils on a Raster. The Raster turns mils into pixels, clips each fill to the rows it holds,
 * passes each colour once through the tone curve and writes 1, 8 or 24 bits per pixel. The
 * text-like bars come from a generator seeded by page number and side, so the same content redraws
 * the same.
 */
#include "page_renderer.h"

#include "blank_backs.h"
#include "glyphs.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vscanner {
namespace {

// Channels run 0..255 because Convert uses them directly as indexes into the 256-entry tone curve.
struct Rgb {
    int red, green, blue;
};

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kInk = {40, 40, 48};

// At 150 dpi this is (400 * 150 + 500) / 1000 = 60 pixels.
constexpr int kMargin = 400;  // mils

// Any type other than BlackWhite or Gray gives 24 bits.
int BitsPerPixelOf(PixelType type) {
    switch (type) {
    case PixelType::BlackWhite: return 1;
    case PixelType::Gray: return 8;
    case PixelType::Rgb: break;
    }
    return 24;
}

// Small deterministic generator for the text-like lines.
class Random {
public:
    // The xorshift steps in Between map a zero state to zero forever, so a zero state is replaced
    // by 1.
    explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 0x9e3779b9u) {
        if (state_ == 0) state_ = 1;
    }
    // The caller must pass high >= low. For example, Between(30, 70) takes the state modulo 41 and
    // returns 30 plus that remainder.
    int Between(int low, int high) {  // inclusive
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return low + static_cast<int>(state_ % static_cast<std::uint32_t>(high - low + 1));
    }

private:
    std::uint32_t state_;
};

// Fills rectangles given in page units (thousandths of an inch, y down from
// the top edge) with a colour converted once to the bitmap's pixel format.
class Raster {
public:
    // Only rows [first, first + count) are held (top-down) when count > 0.
    Raster(const DibLayout& layout, const ScanSettings& settings, RowOrder order,
           std::uint8_t* pixels, int first = 0, int count = 0)
        : layout_(layout),
          settings_(settings),
          order_(order),
          pixels_(pixels),
          first_(count > 0 ? first : 0),
          end_(count > 0 ? first + count : layout.height) {
        // The curve is built once per Raster, so Convert only needs table lookups. A count of 0 or
        // less makes the Raster hold every row, [0, layout.height).
        BuildToneCurve(settings.brightness, settings.contrast, curve_);
    }

    // These are the paper size from the settings, in mils; the drawing code places shapes relative
    // to them, and the Raster's clipping keeps them inside the bitmap.
    int WidthMils() const { return settings_.paper.widthMils; }
    int HeightMils() const { return settings_.paper.heightMils; }

    // Each edge is rounded on its own, so two rectangles that share an edge in mils also share it
    // in pixels, with no gap or overlap.
    void FillMils(int x0, int y0, int x1, int y1, Rgb colour) {
        FillPixels(ToPixelsX(x0), ToPixelsY(y0), ToPixelsX(x1), ToPixelsY(y1), colour);
    }

    // A rectangle at least one pixel wide and high, so thin marks survive 75 dpi.
    void FillMilsAtLeastOnePixel(int x0, int y0, int x1, int y1, Rgb colour) {
        // At 75 dpi a tick from x = 100 to 108 mils rounds to pixels 8 and 8, which is empty, so
        // the right edge is pushed to 9.
        int px0 = ToPixelsX(x0), py0 = ToPixelsY(y0);
        int px1 = std::max(ToPixelsX(x1), px0 + 1), py1 = std::max(ToPixelsY(y1), py0 + 1);
        FillPixels(px0, py0, px1, py1, colour);
    }

    // Edges are clamped to the width and to the rows held. Parts outside a strip are dropped,
    // which lets every strip replay the whole page's shapes. An empty or inverted rectangle writes
    // nothing.
    void FillPixels(int x0, int y0, int x1, int y1, Rgb colour) {
        x0 = std::clamp(x0, 0, layout_.width);
        x1 = std::clamp(x1, 0, layout_.width);
        y0 = std::clamp(y0, first_, end_);
        y1 = std::clamp(y1, first_, end_);
        if (x0 >= x1 || y0 >= y1) return;
        const Pixel pixel = Convert(colour);
        for (int y = y0; y < y1; ++y) FillRow(Row(y), x0, x1, pixel);
    }

    // Text in the 5 x 7 font, each dot a square of `dot` mils; returns the
    // width drawn.
    int Text(int x, int y, int dot, const std::string& text, Rgb colour) {
        // Character i starts i * kGlyphAdvance dots from x. Each set bit of GlyphRow becomes one
        // dot-sized square.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const int left = x + static_cast<int>(i) * kGlyphAdvance * dot;
            for (int row = 0; row < kGlyphRows; ++row) {
                const unsigned char bits = GlyphRow(text[i], row);
                for (int column = 0; column < kGlyphColumns; ++column)
                    if (bits & (1u << (4 - column)))
                        FillMils(left + column * dot, y + row * dot, left + (column + 1) * dot,
                                 y + (row + 1) * dot, colour);
            }
        }
        // The width includes the gap after the last character. For example, "PAGE 1" at a dot of
        // 100 mils gives 6 * 6 * 100 = 3600.
        return static_cast<int>(text.size()) * kGlyphAdvance * dot;
    }

private:
    struct Pixel {
        // Gray and black-and-white pixels use only bytes[0].
        std::uint8_t bytes[3];  // blue, green, red; or the gray level; or the bit
    };

    // This rounds to the nearest pixel, and the long long keeps mils * dpi from overflowing. For
    // example, 8268 mils at 150 dpi gives (1240200 + 500) / 1000 = 1240.
    int ToPixelsX(int mils) const {
        return static_cast<int>((static_cast<long long>(mils) * settings_.xDpi + 500) / 1000);
    }
    int ToPixelsY(int mils) const {
        return static_cast<int>((static_cast<long long>(mils) * settings_.yDpi + 500) / 1000);
    }

    // A bottom-up page holds all rows, so row y is stored at height - 1 - y. A top-down buffer
    // starts at row first_.
    std::uint8_t* Row(int y) const {
        const int stored = order_ == RowOrder::BottomUp ? layout_.height - 1 - y : y - first_;
        return pixels_ + static_cast<std::size_t>(stored) * layout_.stride;
    }

    Pixel Convert(Rgb colour) const {
        Pixel pixel = {};
        // This is a weighted sum of the channels, rounded. For kInk it is (11960 + 23480 + 5472 +
        // 500) / 1000 = 41.
        const int gray = (299 * colour.red + 587 * colour.green + 114 * colour.blue + 500) / 1000;
        switch (settings_.pixelType) {
        case PixelType::Rgb:
            pixel.bytes[0] = curve_[colour.blue];
            pixel.bytes[1] = curve_[colour.green];
            pixel.bytes[2] = curve_[colour.red];
            break;
        case PixelType::Gray: pixel.bytes[0] = curve_[gray]; break;
        case PixelType::BlackWhite:
            // The bit is 1 where the toned gray is at or above the threshold; the palette makes 0
            // black and 1 white.
            pixel.bytes[0] = curve_[gray] < settings_.threshold ? 0 : 1;
            break;
        }
        return pixel;
    }

    void FillRow(std::uint8_t* row, int x0, int x1, const Pixel& pixel) const {
        switch (layout_.bitsPerPixel) {
        case 24: {
            // One pixel, then the filled part copied onto the rest, doubling each time.
            std::uint8_t* start = row + 3 * x0;
            // For 10 pixels (30 bytes) the copies are 3, 6, 12 and then 6 bytes. Source and target
            // never overlap, because each copy reads only the part already filled.
            const std::size_t bytes = 3 * static_cast<std::size_t>(x1 - x0);
            std::memcpy(start, pixel.bytes, 3);
            for (std::size_t done = 3; done < bytes; done *= 2)
                std::memcpy(start + done, start, std::min(done, bytes - done));
            break;
        }
        case 8: std::memset(row + x0, pixel.bytes[0], static_cast<std::size_t>(x1 - x0)); break;
        default: {
            // The bit is widened to a whole byte so that the memset and the masked single-bit
            // writes use the same value.
            const std::uint8_t fill = pixel.bytes[0] ? 0xff : 0x00;
            int x = x0;
            // For x0 = 5 and x1 = 30, bits 5 to 7 are set one by one, then bytes 1 and 2 are
            // filled whole (pixels 8 to 23), then pixels 24 to 29 are set one by one.
            for (; x < x1 && (x & 7); ++x) SetBit(row, x, fill);  // up to a whole byte
            const int wholeBytes = (x1 - x) / 8;
            std::memset(row + x / 8, fill, static_cast<std::size_t>(wholeBytes));
            for (x += 8 * wholeBytes; x < x1; ++x) SetBit(row, x, fill);
            break;
        }
        }
    }

    static void SetBit(std::uint8_t* row, int x, std::uint8_t fill) {
        // Pixel 0 of each byte is its most significant bit. The other bits of the byte keep their
        // value.
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~mask) | (fill & mask));
    }

    // These are references, so the Raster must not outlive the layout and settings it was built
    // with.
    const DibLayout& layout_;
    const ScanSettings& settings_;
    RowOrder order_;
    std::uint8_t* pixels_;
    const int first_, end_;  // the rows held
    std::uint8_t curve_[256];
};

const char* PixelTypeWord(PixelType type) {
    switch (type) {
    case PixelType::BlackWhite: return "BW";
    case PixelType::Gray: return "GRAY";
    case PixelType::Rgb: break;
    }
    return "RGB";
}

// Ticks along the top and left edges: short every tenth of an inch, longer
// every half inch, longest every inch, so the resolution can be checked by eye.
void DrawRulers(Raster& raster) {
    // For example, 2000 gives 300 mils, 1500 gives 160 and 1300 gives 80.
    auto tickLength = [](int mils) { return mils % 1000 == 0 ? 300 : mils % 500 == 0 ? 160 : 80; };
    // A tick at the far edge is included when the size is a multiple of 100. Any part of it past
    // the bitmap is clipped away.
    for (int x = 0; x <= raster.WidthMils(); x += 100)
        raster.FillMilsAtLeastOnePixel(x, 0, x + 8, tickLength(x), kBlack);
    for (int y = 0; y <= raster.HeightMils(); y += 100)
        raster.FillMilsAtLeastOnePixel(0, y, tickLength(y), y + 8, kBlack);
}

void DrawGrayRamp(Raster& raster, int top, int bottom) {
    constexpr int kSteps = 16;
    const int left = kMargin, right = raster.WidthMils() - kMargin;
    for (int step = 0; step < kSteps; ++step) {
        // The levels run 0, 17, 34 and so on up to 255. Each boundary is computed from step /
        // kSteps, so neighbouring steps share an edge and the last one ends exactly at right.
        const int level = step * 255 / (kSteps - 1);
        raster.FillMils(left + (right - left) * step / kSteps, top,
                        left + (right - left) * (step + 1) / kSteps, bottom,
                        Rgb{level, level, level});
    }
}

void DrawColourPatches(Raster& raster, int top) {
    // Each patch is 400 mils square, with 100 mils between patches.
    const Rgb patches[] = {{220, 30, 30}, {30, 170, 40}, {30, 60, 220}, kBlack};
    int x = kMargin;
    for (const Rgb& colour : patches) {
        raster.FillMils(x, top, x + 400, top + 400, colour);
        x += 500;
    }
}

// Rows of dark bars of varying length, grouped in paragraphs, that look like
// lines of text from a distance. The same sheet side always gets the same text.
void DrawTextLines(Raster& raster, const PageContent& content, int top) {
    // The seed is page * 2 plus 1 for a back, so page 3 gives 6 for its front and 7 for its back.
    // Every draw from the generator shifts all the bars after it, so changing the order of the
    // calls changes the text.
    Random random(
        static_cast<std::uint32_t>(content.pageNumber * 2 + (content.side == Side::Back ? 1 : 0)));
    const int left = kMargin, right = raster.WidthMils() - kMargin;
    const int bottom = raster.HeightMils() - kMargin;
    int lineInParagraph = 0;
    // Lines are 250 mils apart and 150 mils high. A line is drawn only if it ends above the bottom
    // margin.
    for (int y = top; y + 150 <= bottom; y += 250) {
        // Every seventh slot stays empty, which makes paragraphs of six lines.
        if (lineInParagraph == 6) {
            lineInParagraph = 0;
            continue;  // a blank line between paragraphs
        }
        const bool lastLine = lineInParagraph == 5;
        // The last line of a paragraph stops 30% to 70% of the way across, and the first line is
        // indented 300 mils.
        const int end = lastLine ? left + (right - left) * random.Between(30, 70) / 100 : right;
        int x = left + (lineInParagraph == 0 ? 300 : 0);
        // A word is cut to the space left, which is at least 150 mils here, so no bar is shorter
        // than 150. Words are 120 mils apart.
        while (end - x >= 150) {  // no slivers at the end of a line
            const int word = std::min(random.Between(150, 800), end - x);
            raster.FillMils(x, y, x + word, y + 150, kInk);
            x += word + 120;
        }
        ++lineInParagraph;
    }
}

}  // namespace

void BuildToneCurve(int brightness, int contrast, std::uint8_t curve[256]) {
    // Contrast 1000 gives a factor of 5, and -1000 gives 0, which makes every level the same.
    // Brightness 1000 shifts levels by 128.
    const double factor = contrast >= 0 ? 1.0 + contrast / 250.0 : 1.0 + contrast / 1000.0;
    const double offset = brightness * 0.128;
    for (int level = 0; level < 256; ++level) {
        // For example, contrast 250 and level 200 give 72 * 2 + 128 = 272, which is clamped to
        // 255. With both settings at 0 the curve maps each level to itself.
        const double value = (level - 128) * factor + 128 + offset;
        curve[level] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value)), 0, 255));
    }
}

bool LayoutPage(const ScanSettings& settings, DibLayout* layout) {
    *layout = DibLayout{};
    if (settings.xDpi <= 0 || settings.yDpi <= 0 || settings.xDpi > 4800 || settings.yDpi > 4800)
        return false;
    if (settings.paper.widthMils <= 0 || settings.paper.heightMils <= 0) return false;
    if (settings.paper.widthMils > 100000 || settings.paper.heightMils > 100000) return false;

    DibLayout result;
    result.width = static_cast<int>(
        (static_cast<long long>(settings.paper.widthMils) * settings.xDpi + 500) / 1000);
    result.height = static_cast<int>(
        (static_cast<long long>(settings.paper.heightMils) * settings.yDpi + 500) / 1000);
    if (result.width <= 0 || result.height <= 0) return false;
    result.bitsPerPixel = BitsPerPixelOf(settings.pixelType);
    result.paletteEntries = result.bitsPerPixel == 1 ? 2 : result.bitsPerPixel == 8 ? 256 : 0;

    // Rows are padded to 4 bytes. For example, 1240 pixels at 1 bit need 155 bytes, rounded up to
    // (1240 + 31) / 32 * 4 = 156.
    const unsigned long long stride =
        (static_cast<unsigned long long>(result.width) * result.bitsPerPixel + 31) / 32 * 4;
    const unsigned long long pixelBytes = stride * static_cast<unsigned long long>(result.height);
    // Each palette entry adds 4 bytes, so an 8-bit page adds 1024.
    const unsigned long long headerBytes = sizeof(BITMAPINFOHEADER) + 4ull * result.paletteEntries;
    // The sums are unsigned long long, so they cannot overflow before the comparison, and the
    // narrowing casts below then fit.
    if (pixelBytes + headerBytes > kMaxDibBytes) return false;

    result.stride = static_cast<std::uint32_t>(stride);
    result.pixelBytes = static_cast<std::uint32_t>(pixelBytes);
    result.headerBytes = static_cast<std::uint32_t>(headerBytes);
    result.totalBytes = result.headerBytes + result.pixelBytes;
    // Pixels per metre from dots per inch: 1 inch is 0.0254 m.
    result.xPelsPerMeter = static_cast<std::int32_t>(std::lround(settings.xDpi / 0.0254));
    result.yPelsPerMeter = static_cast<std::int32_t>(std::lround(settings.yDpi / 0.0254));
    *layout = result;
    return true;
}

void WriteDibHeader(const DibLayout& layout, RowOrder order, std::uint8_t* header) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(BITMAPINFOHEADER);
    info.biWidth = layout.width;
    // A negative height marks a top-down DIB.
    info.biHeight = order == RowOrder::BottomUp ? layout.height : -layout.height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<WORD>(layout.bitsPerPixel);
    info.biCompression = BI_RGB;
    info.biSizeImage = layout.pixelBytes;
    info.biXPelsPerMeter = layout.xPelsPerMeter;
    info.biYPelsPerMeter = layout.yPelsPerMeter;
    info.biClrUsed = static_cast<DWORD>(layout.paletteEntries);
    info.biClrImportant = 0;
    std::memcpy(header, &info, sizeof info);

    RGBQUAD* colours = reinterpret_cast<RGBQUAD*>(header + sizeof info);
    for (int index = 0; index < layout.paletteEntries; ++index) {
        // The 2-entry table holds 0 and 255, and the 256-entry table holds each level as its own
        // gray, so the pixel values written are the grays they show.
        const BYTE level = static_cast<BYTE>(layout.paletteEntries == 2 ? index * 255 : index);
        colours[index] = RGBQUAD{level, level, level, 0};
    }
}

namespace {

void DrawPage(Raster& raster, const DibLayout& layout, const ScanSettings& settings,
              const PageContent& content) {
    // The white fill covers every held row. An empty back stops here, so on this path it shows
    // plain paper.
    raster.FillPixels(0, 0, layout.width, layout.height, kWhite);
    if (content.side == Side::Back && content.blankBack != BlankBack::None) return;

    DrawRulers(raster);
    // Shapes are drawn in this order, and each one overwrites what lies under it.
    raster.Text(kMargin, 600, 100, "PAGE " + std::to_string(content.pageNumber), kBlack);
    raster.Text(kMargin, 1500, 100, content.side == Side::Front ? "FRONT" : "BACK", kBlack);
    const std::string details =
        "IMAGE " + std::to_string(content.imageNumber) + "  " + std::to_string(settings.xDpi) +
        "X" + std::to_string(settings.yDpi) + " DPI  " + PixelTypeWord(settings.pixelType);
    raster.Text(kMargin, 2400, 25, details, kInk);
    DrawGrayRamp(raster, 2800, 3300);
    DrawColourPatches(raster, 3450);
    DrawTextLines(raster, content, 4200);
}

}  // namespace

// This has the same checks as LayoutPage but no byte limit. Width and height are checked against
// kMaxDrawnSide as long long values before they are narrowed to int.
bool LayoutDrawnPage(const ScanSettings& settings, DibLayout* layout) {
    *layout = DibLayout{};
    if (settings.xDpi <= 0 || settings.yDpi <= 0 || settings.xDpi > 4800 || settings.yDpi > 4800 ||
        settings.paper.widthMils <= 0 || settings.paper.heightMils <= 0)
        return false;
    DibLayout result;
    const long long width =
        (static_cast<long long>(settings.paper.widthMils) * settings.xDpi + 500) / 1000;
    const long long height =
        (static_cast<long long>(settings.paper.heightMils) * settings.yDpi + 500) / 1000;
    if (width <= 0 || height <= 0 || width > kMaxDrawnSide || height > kMaxDrawnSide) return false;
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    result.bitsPerPixel = BitsPerPixelOf(settings.pixelType);
    result.paletteEntries = result.bitsPerPixel == 1 ? 2 : result.bitsPerPixel == 8 ? 256 : 0;
    const unsigned long long stride =
        (static_cast<unsigned long long>(result.width) * result.bitsPerPixel + 31) / 32 * 4;
    const unsigned long long pixelBytes = stride * static_cast<unsigned long long>(result.height);
    result.stride = static_cast<std::uint32_t>(stride);
    result.headerBytes =
        static_cast<std::uint32_t>(sizeof(BITMAPINFOHEADER) + 4ull * result.paletteEntries);
    // For example, 60000 by 60000 pixels at 24 bits needs 10.8 billion bytes, so pixelBytes and
    // totalBytes keep their default of 0.
    if (pixelBytes + result.headerBytes <= 0xFFFFFFFFull) {
        result.pixelBytes = static_cast<std::uint32_t>(pixelBytes);
        result.totalBytes = result.headerBytes + result.pixelBytes;
    }
    result.xPelsPerMeter = static_cast<std::int32_t>(std::lround(settings.xDpi / 0.0254));
    result.yPelsPerMeter = static_cast<std::int32_t>(std::lround(settings.yDpi / 0.0254));
    *layout = result;
    return true;
}

void RenderRows(const DibLayout& layout, const ScanSettings& settings, const PageContent& content,
                int first, int count, std::uint8_t* pixels) {
    // The buffer is zeroed first because fills never touch the row padding. The buffer must hold
    // count * layout.stride bytes.
    std::memset(pixels, 0, static_cast<std::size_t>(count) * layout.stride);
    Raster raster(layout, settings, RowOrder::TopDown, pixels, first, count);
    DrawPage(raster, layout, settings, content);
}

void RenderPage(const DibLayout& layout, const ScanSettings& settings, const PageContent& content,
                RowOrder order, std::uint8_t* pixels) {
    // Empty backs are drawn by RenderBlankBack; DrawPage alone would give only white paper.
    if (content.side == Side::Back && content.blankBack != BlankBack::None) {
        RenderBlankBack(layout, settings, content.blankBack, content.pageNumber, order, pixels);
        return;
    }
    std::memset(pixels, 0, layout.pixelBytes);  // row padding stays zero
    Raster raster(layout, settings, order, pixels);
    DrawPage(raster, layout, settings, content);
}

}  // namespace vscanner
