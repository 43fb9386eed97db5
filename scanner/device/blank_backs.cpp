/*
 * Paints the empty back of a sheet into the caller's pixel buffer, one row at a time. A
 * BackPainter is built once per back: it picks the paper tone, derives a seed from the page number
 * and variation, and places, up front, the boxes (specks, show-through bars) or discs (punch
 * holes) that its variation needs. RenderBlankBack then asks it for each row, maps the tones
 * through the brightness and contrast curve, and packs them as 24-bit BGR, 8-bit gray or 1-bit by
 * threshold, top-down or bottom-up. Nothing random or global is read, so the same arguments repeat
 * the same bytes.
 */
#include "blank_backs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vscanner {
namespace {

// Plain ints, so darkening may run below 0 or past 255 until Clamp in RenderBlankBack.
struct Tone {
    int red, green, blue;
};

// A fixed, well-mixed number for a place on the page: noise that is the same
// for the same page.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    // Each input is multiplied by its own odd constant and the three are xored, then xor-shift and
    // multiply rounds spread every input bit over the whole word; unsigned overflow wraps, which
    // is defined.
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Rectangles and discs in pixels, y down from the top edge.
struct Box {
    // Pixels in [x0, x1) by [y0, y1) lose darker on all three channels; overlapping boxes add up,
    // and a box with x1 <= x0 or y1 <= y0 paints nothing.
    int x0, y0, x1, y1, darker;
};
struct Disc {
    // Every pixel no farther than radius from the centre, the rim included, is painted.
    int cx, cy, radius;
};

class BackPainter {
public:
    // The painter keeps references to layout and settings, so both must outlive it, as they do in
    // RenderBlankBack.
    BackPainter(const DibLayout& layout, const ScanSettings& settings, BlankBack variation,
                int pageNumber)
        : layout_(layout),
          settings_(settings),
          variation_(variation),
          seed_(static_cast<std::uint32_t>(pageNumber) * 7919u +
                static_cast<std::uint32_t>(variation)) {
        // OffWhite gets a warmer, yellower paper; every other variation the near-white one. At
        // most one of the Place calls below runs.
        paper_ = variation == BlankBack::OffWhite ? Tone{238, 231, 212} : Tone{247, 247, 245};
        if (variation == BlankBack::Speckled) PlaceSpecks();
        if (variation == BlankBack::ShowThrough) PlaceShowThrough();
        if (variation == BlankBack::PunchHoles) PlaceHoles();
    }

    // Row y from the top, as gray-level tones before the scanner's curve.
    void Row(int y, std::vector<Tone>& row) const {
        // row must already hold layout_.width tones; it is written, never resized.
        const int width = layout_.width;
        for (int x = 0; x < width; ++x) {
            int darker = Noise(x, y);
            darker += EdgeShadow(x, y);
            Tone tone = paper_;
            tone.red -= darker;
            tone.green -= darker;
            tone.blue -= darker;
            row[x] = tone;
        }
        // Box x ranges are clipped to [0, width), so specks or bars past the right edge are cut
        // off rather than written out of range.
        for (const Box& box : boxes_) {
            if (y < box.y0 || y >= box.y1) continue;
            for (int x = std::max(box.x0, 0); x < std::min(box.x1, width); ++x) {
                row[x].red -= box.darker;
                row[x].green -= box.darker;
                row[x].blue -= box.darker;
            }
        }
        // Holes are painted last and overwrite the tone, so neither noise nor boxes show inside
        // them.
        for (const Disc& disc : holes_) {
            const int dy = y - disc.cy;
            if (dy * dy > disc.radius * disc.radius) continue;
            for (int x = std::max(disc.cx - disc.radius, 0);
                 x <= std::min(disc.cx + disc.radius, width - 1); ++x) {
                const int dx = x - disc.cx;
                // With radius 3 and dy 2, x runs from cx - 3 to cx + 3, but only |dx| <= 2 passes:
                // 4 + 4 = 8 <= 9, while 9 + 4 = 13 > 9.
                if (dx * dx + dy * dy <= disc.radius * disc.radius) row[x] = Tone{34, 34, 38};
            }
        }
    }

private:
    // Thousandths of an inch to pixels, truncated; 1LL keeps the product from overflowing int. At
    // 300 dpi, 472 mils give 141600 / 1000 = 141 px.
    int PixelsX(int mils) const { return static_cast<int>(1LL * mils * settings_.xDpi / 1000); }
    int PixelsY(int mils) const { return static_cast<int>(1LL * mils * settings_.yDpi / 1000); }

    int Noise(int x, int y) const {
        const std::uint32_t h =
            Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed_);
        // Two small uniform numbers summed: a noise that rarely reaches its ends.
        const int fine = static_cast<int>(h & 7) + static_cast<int>((h >> 3) & 7) - 7;
        // fine lies in -7..7, peaked at 0; divided by 3 with truncation it gives -2..2 for every
        // variation but Noisy.
        if (variation_ != BlankBack::Noisy) return fine / 3;
        // JPEG: each 8 x 8 block shifted by its own small step, ringing
        // inside, and the sensor's noise on top.
        const std::uint32_t block = Hash(static_cast<std::uint32_t>(x / 8),
                                         static_cast<std::uint32_t>(y / 8), seed_ ^ 0x5a5a5a5au);
        // step is -4..4 for the whole block; ringing adds -2..2 in the one column of the block
        // that bits 8 to 10 pick. Noisy thus spans 2 * (-7..7) + (-4..4) + (-2..2) = -20..20.
        const int step = static_cast<int>(block % 9) - 4;
        const int ringing =
            ((x & 7) == ((block >> 8) & 7)) ? static_cast<int>((block >> 12) % 5) - 2 : 0;
        return 2 * fine + step + ringing;
    }

    int EdgeShadow(int x, int y) const {
        // 215 darker turns the 247 paper into 32, close to black.
        if (variation_ != BlankBack::EdgeShadows) return 0;
        // The lid's black past the paper's top edge and down its left side,
        // then a shadow fading over 6 mm along both long sides.
        if (y < PixelsY(90) || x < PixelsX(60)) return 215;
        // fade is at least 1, so the division below never divides by zero at a tiny resolution. At
        // 300 dpi fade is 70, and a pixel 35 columns from an edge gets 70 * 35 * 35 / (70 * 70) =
        // 17.
        const int fade = std::max(1, PixelsX(236));
        const int fromEdge = std::min(x, layout_.width - 1 - x);
        if (fromEdge >= fade) return 0;
        const int left = fade - fromEdge;
        return 70 * left * left / (fade * fade);
    }

    void PlaceSpecks() {
        // About one speck per square centimetre, 0.1 to 0.3 mm across.
        const long long area = 1LL * settings_.paper.widthMils * settings_.paper.heightMils;
        // A square centimetre is about 155000 square mils; a letter sheet of 8500 by 11000 mils
        // gets 603 specks.
        const int count = static_cast<int>(area / 155000);
        for (int i = 0; i < count; ++i) {
            // Two hashes of the same index with different y give separate numbers: h places the
            // speck, g sets its size of 4 to 12 mils and its darkening of 150 to 229.
            const std::uint32_t h = Hash(static_cast<std::uint32_t>(i), 17u, seed_);
            const std::uint32_t g = Hash(static_cast<std::uint32_t>(i), 29u, seed_);
            const int size = std::max(1, PixelsX(4 + static_cast<int>(g % 9)));
            const int x = static_cast<int>(h % static_cast<std::uint32_t>(layout_.width));
            const int y = static_cast<int>((h >> 8) % static_cast<std::uint32_t>(layout_.height));
            boxes_.push_back({x, y, x + size, y + size, 150 + static_cast<int>((g >> 8) % 80)});
        }
    }

    void PlaceShowThrough() {
        // The front's lines of text seen through the paper: mirrored, blurred
        // to a low contrast, bars of a line's height with gaps between words.
        const int left = 1000, right = settings_.paper.widthMils - 1000;
        for (int line = 0, y = 1200; y + 150 < settings_.paper.heightMils - 1200;
             y += 250, ++line) {
            if (line % 7 == 6) continue;
            int x = left;
            while (x < right - 150) {
                const int word = 150 + static_cast<int>(Hash(static_cast<std::uint32_t>(x),
                                                             static_cast<std::uint32_t>(y), seed_) %
                                                        650);
                const int end = std::min(x + word, right);
                boxes_.push_back({layout_.width - PixelsX(end), PixelsY(y),
                                  layout_.width - PixelsX(x), PixelsY(y + 150), 12});
                // A second box inset by one pixel adds 10 to the first's 12, so a bar is 22 darker
                // inside and 12 at its rim; in a bar too thin for the inset it paints nothing.
                boxes_.push_back({layout_.width - PixelsX(end) + 1, PixelsY(y) + 1,
                                  layout_.width - PixelsX(x) - 1, PixelsY(y + 150) - 1, 10});
                x = end + 120;
            }
        }
    }

    void PlaceHoles() {
        // Two holes 80 mm apart about the middle, centres 12 mm in, 6 mm across.
        const int cx = PixelsX(472);
        const int radius = std::max(1, PixelsX(118));
        const int middle = layout_.height / 2;
        const int apart = PixelsY(1575);
        holes_.push_back({cx, middle - apart, radius});
        holes_.push_back({cx, middle + apart, radius});
    }

    const DibLayout& layout_;
    const ScanSettings& settings_;
    BlankBack variation_;
    std::uint32_t seed_;
    Tone paper_;
    std::vector<Box> boxes_;
    std::vector<Disc> holes_;
};

// Keeps every curve index inside 0..255.
std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

// Mixed cycles through the values 1 to kBlankBackLast - 1, that is 1 to 7, by sheet: sheet 1 gives
// 1, sheet 7 gives 7, sheet 8 gives 1 again. A pageNumber below 1 counts as 1.
BlankBack BlankBackOfSheet(BlankBack setting, int pageNumber) {
    if (setting != BlankBack::Mixed) return setting;
    const int turn = (std::max(pageNumber, 1) - 1) % (kBlankBackLast - 1);
    return static_cast<BlankBack>(turn + 1);
}

void RenderBlankBack(const DibLayout& layout, const ScanSettings& settings, BlankBack variation,
                     int pageNumber, RowOrder order, std::uint8_t* pixels) {
    // Needed also because 1-bit pixels are only ORed in, never cleared.
    std::memset(pixels, 0, layout.pixelBytes);  // row padding stays zero
    std::uint8_t curve[256];
    BuildToneCurve(settings.brightness, settings.contrast, curve);
    const BackPainter painter(layout, settings, variation, pageNumber);
    std::vector<Tone> tones(static_cast<std::size_t>(layout.width));
    for (int y = 0; y < layout.height; ++y) {
        painter.Row(y, tones);
        // Bottom-up storage puts the page's top row last in the buffer.
        const int stored = order == RowOrder::BottomUp ? layout.height - 1 - y : y;
        std::uint8_t* row = pixels + static_cast<std::size_t>(stored) * layout.stride;
        for (int x = 0; x < layout.width; ++x) {
            const Tone& tone = tones[static_cast<std::size_t>(x)];
            const std::uint8_t red = curve[Clamp(tone.red)], green = curve[Clamp(tone.green)],
                               blue = curve[Clamp(tone.blue)];
            switch (layout.bitsPerPixel) {
            case 24:
                row[3 * x] = blue;
                row[3 * x + 1] = green;
                row[3 * x + 2] = red;
                break;
            // Luma weights 0.299, 0.587 and 0.114 in thousandths; adding 500 rounds to the nearest
            // level.
            case 8: row[x] = Clamp((299 * red + 587 * green + 114 * blue + 500) / 1000); break;
            // One bit per pixel, most significant first, set where gray reaches the threshold: x =
            // 10 lands in byte 1 under mask 0x80 >> 2 = 0x20.
            default: {
                const int gray = (299 * red + 587 * green + 114 * blue + 500) / 1000;
                if (gray >= settings.threshold)
                    row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
                break;
            }
            }
        }
    }
}

}  // namespace vscanner
