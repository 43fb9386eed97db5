// The simulated device on its own: page geometry, the drawing, the feeder.
#include "scanner/device/feeder.h"
#include "scanner/device/glyphs.h"
#include "scanner/device/page_renderer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using vscanner::DibLayout;
using vscanner::Feeder;
using vscanner::FeedResult;
using vscanner::PageContent;
using vscanner::PixelType;
using vscanner::RowOrder;
using vscanner::ScanSettings;
using vscanner::Side;

// Paper sizes in thousandths of an inch. A5 at 75 dpi gives 5827 * 75 / 1000 = 437 pixels across
// and 8268 * 75 / 1000 = 620 rows, the sizes the layout rows expect.
constexpr vscanner::PaperSize kA4 = {8268, 11693};
constexpr vscanner::PaperSize kA5 = {5827, 8268};
constexpr vscanner::PaperSize kLetter = {8500, 11000};
constexpr vscanner::PaperSize kLegal = {8500, 14000};

ScanSettings Settings(PixelType type, int xDpi, int yDpi, vscanner::PaperSize paper) {
    ScanSettings settings;
    settings.pixelType = type;
    settings.xDpi = xDpi;
    settings.yDpi = yDpi;
    settings.paper = paper;
    return settings;
}

// Fills the buffer with 0xcd first, so any byte the renderer leaves unwritten shows up in
// comparisons. Rows default to the DIB's bottom-up order.
std::vector<std::uint8_t> Render(const ScanSettings& settings, const PageContent& content,
                                 RowOrder order = RowOrder::BottomUp) {
    DibLayout layout;
    EXPECT_TRUE(vscanner::LayoutPage(settings, &layout));
    std::vector<std::uint8_t> pixels(layout.pixelBytes, 0xcd);
    vscanner::RenderPage(layout, settings, content, order, pixels.data());
    return pixels;
}

struct LayoutRow {
    const char* name;
    ScanSettings settings;
    int width, height, bitsPerPixel, paletteEntries;
    std::uint32_t stride;
};

class PageLayout : public testing::TestWithParam<LayoutRow> {};

TEST_P(PageLayout, FollowsPaperResolutionAndPixelType) {
    const LayoutRow& row = GetParam();
    DibLayout layout;
    ASSERT_TRUE(vscanner::LayoutPage(row.settings, &layout));
    EXPECT_EQ(layout.width, row.width);
    EXPECT_EQ(layout.height, row.height);
    EXPECT_EQ(layout.bitsPerPixel, row.bitsPerPixel);
    EXPECT_EQ(layout.paletteEntries, row.paletteEntries);
    EXPECT_EQ(layout.stride, row.stride);
    EXPECT_EQ(layout.pixelBytes, row.stride * static_cast<std::uint32_t>(row.height));
    // A 40-byte BITMAPINFOHEADER followed by one 4-byte palette entry per colour: 2 for black and
    // white, 256 for gray, none for RGB.
    EXPECT_EQ(layout.headerBytes, 40u + 4u * static_cast<std::uint32_t>(row.paletteEntries));
    EXPECT_EQ(layout.totalBytes, layout.headerBytes + layout.pixelBytes);
    // Pixels per metre are dpi / 0.0254, rounded, so 75 dpi gives 2953.
    EXPECT_EQ(layout.xPelsPerMeter, std::lround(row.settings.xDpi / 0.0254));
    EXPECT_EQ(layout.yPelsPerMeter, std::lround(row.settings.yDpi / 0.0254));
}

// Sizes round half up: legal at 75 dpi is 8500 * 75 / 1000 = 637.5, so 638 pixels, which is 1914
// bytes padded to 1916. Rows pad to a multiple of 4 bytes, so 850 gray bytes become 852, and 5100
// one-bit pixels (637.5 bytes) become 640.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageLayout,
    testing::Values(
        // 437 one-bit pixels need 55 bytes, padded to 56.
        LayoutRow{"bw_75_a5", Settings(PixelType::BlackWhite, 75, 75, kA5), 437, 620, 1, 2, 56},
        LayoutRow{"gray_100_letter", Settings(PixelType::Gray, 100, 100, kLetter), 850, 1100, 8,
                  256, 852},
        LayoutRow{"rgb_150_a4", Settings(PixelType::Rgb, 150, 150, kA4), 1240, 1754, 24, 0, 3720},
        LayoutRow{"rgb_75x150_legal", Settings(PixelType::Rgb, 75, 150, kLegal), 638, 2100, 24, 0,
                  1916},
        LayoutRow{"bw_600_legal", Settings(PixelType::BlackWhite, 600, 600, kLegal), 5100, 8400, 1,
                  2, 640}),
    [](const testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

TEST(PageLayoutLimits, RefusesPagesWithoutPixelsOrTooLarge) {
    DibLayout layout;
    // Zero dpi and zero width give no pixels. Legal at 2400 dpi would be 20400 by 33600 pixels,
    // 61200 bytes a row, about 2.06e9 pixel bytes.
    EXPECT_FALSE(vscanner::LayoutPage(Settings(PixelType::Rgb, 0, 150, kA4), &layout));
    EXPECT_FALSE(vscanner::LayoutPage(Settings(PixelType::Rgb, 150, 150, {0, 11000}), &layout));
    EXPECT_FALSE(vscanner::LayoutPage(Settings(PixelType::Rgb, 2400, 2400, kLegal), &layout));
    // The refused layout is left with totalBytes at zero.
    EXPECT_EQ(layout.totalBytes, 0u);
}

// Pages drawn a few rows at a time (memory strips of a page of any size):
// rows in odd bands are the whole page's rows, every kind and both sides;
// A0 at 600 dpi is laid out past what a whole page may take, and a side
// past 60000 pixels is not.
TEST(DrawnPages, RowsInBandsAreTheWholePagesRowsAtAnySize) {
    for (PixelType type : {PixelType::BlackWhite, PixelType::Gray, PixelType::Rgb}) {
        for (Side side : {Side::Front, Side::Back}) {
            // 100 by 75 dpi on A5 is 583 by 620 pixels. Bands of 37 rows give 16 full bands and a
            // last band of 28, so band edges fall on odd rows.
            const ScanSettings settings = Settings(type, 100, 75, kA5);
            PageContent content;
            content.side = side;
            content.pageNumber = 3;
            const std::vector<std::uint8_t> whole = Render(settings, content, RowOrder::TopDown);
            DibLayout layout;
            ASSERT_TRUE(vscanner::LayoutDrawnPage(settings, &layout));
            // Pre-filled with 0xcd like Render's buffer, so any row that no band writes fails the
            // comparison.
            std::vector<std::uint8_t> rows(whole.size(), 0xcd);
            for (int first = 0; first < layout.height; first += 37) {
                const int count = std::min(37, layout.height - first);
                // Each band goes to its own place in the top-down buffer, first * stride bytes in.
                vscanner::RenderRows(layout, settings, content, first, count,
                                     rows.data() + std::size_t(first) * layout.stride);
            }
            EXPECT_TRUE(rows == whole) << int(type) << " side " << int(side);
        }
    }
    DibLayout a0;
    const ScanSettings a0Settings = Settings(PixelType::Rgb, 600, 600, {33110, 46811});
    // A0 at 600 dpi is 33110 * 0.6 = 19866 by 46811 * 0.6 = 28087 pixels, 59600 bytes a row after
    // padding, 1,673,985,200 pixel bytes. LayoutPage refuses that, but LayoutDrawnPage still gives
    // a layout for drawing in rows.
    EXPECT_FALSE(vscanner::LayoutPage(a0Settings, &a0));
    ASSERT_TRUE(vscanner::LayoutDrawnPage(a0Settings, &a0));
    EXPECT_EQ(a0.width, 19866);
    EXPECT_EQ(a0.height, 28087);
    EXPECT_EQ(a0.stride, 59600u);
    EXPECT_EQ(a0.pixelBytes, 59600u * 28087u);
    // 100000 thousandths at 600 dpi is exactly 60000 pixels a side, which is still accepted.
    // 180000 bytes a row times 60000 rows exceeds 32 bits, so pixelBytes comes back zero.
    EXPECT_TRUE(
        vscanner::LayoutDrawnPage(Settings(PixelType::Rgb, 600, 600, {100000, 100000}), &a0));
    EXPECT_EQ(a0.width, 60000);
    EXPECT_EQ(a0.pixelBytes, 0u);  // past 32 bits
    // 601 dpi makes the width 60100 pixels, past 60000, so this layout is refused.
    EXPECT_FALSE(
        vscanner::LayoutDrawnPage(Settings(PixelType::Gray, 601, 600, {100000, 1000}), &a0));
}

TEST(Glyphs, EveryDigitAndCapitalHasItsOwnShape) {
    std::set<std::vector<unsigned char>> shapes;
    // 38 characters: ten digits, 26 capitals, a hyphen and a slash.
    const std::string characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-/";
    for (char c : characters) {
        std::vector<unsigned char> rows;
        for (int row = 0; row < vscanner::kGlyphRows; ++row)
            rows.push_back(vscanner::GlyphRow(c, row));
        // Each shape must have at least one set bit and differ from every other shape.
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](unsigned char bits) {
            return bits != 0;
        })) << c;
        EXPECT_TRUE(shapes.insert(rows).second) << "same shape as another character: " << c;
    }
    // Lower case draws as upper case; characters outside the set draw nothing.
    EXPECT_EQ(vscanner::GlyphRow('a', 3), vscanner::GlyphRow('A', 3));
    EXPECT_EQ(vscanner::GlyphRow('?', 3), 0);
    EXPECT_EQ(vscanner::GlyphRow(' ', 3), 0);
}

TEST(PageDrawing, SameContentGivesSameBytesAndEachSideOfEachSheetDiffers) {
    const ScanSettings settings = Settings(PixelType::Gray, 75, 75, kA5);
    // The braced contents are page number, side and image number.
    const auto front1 = Render(settings, {1, Side::Front, 1});
    EXPECT_EQ(front1, Render(settings, {1, Side::Front, 1}));
    EXPECT_NE(front1, Render(settings, {1, Side::Back, 2}));
    EXPECT_NE(front1, Render(settings, {2, Side::Front, 1}));
    EXPECT_NE(front1, Render(settings, {1, Side::Front, 7}));  // the image number is printed too
}

TEST(PageDrawing, TopDownRowsAreBottomUpRowsReversed) {
    const ScanSettings settings = Settings(PixelType::Rgb, 75, 75, kA5);
    DibLayout layout;
    ASSERT_TRUE(vscanner::LayoutPage(settings, &layout));
    const auto bottomUp = Render(settings, {4, Side::Back, 8}, RowOrder::BottomUp);
    const auto topDown = Render(settings, {4, Side::Back, 8}, RowOrder::TopDown);
    // Row r from the top in the top-down buffer must equal row height - 1 - r in the bottom-up
    // buffer.
    for (int row = 0; row < layout.height; ++row)
        ASSERT_TRUE(std::equal(topDown.begin() + row * layout.stride,
                               topDown.begin() + (row + 1) * layout.stride,
                               bottomUp.begin() + (layout.height - 1 - row) * layout.stride))
            << "row " << row;
}

TEST(PageDrawing, RowPaddingIsZero) {
    const ScanSettings settings =
        Settings(PixelType::Rgb, 75, 75, kA5);  // 437 * 3 = 1311 bytes of 1312
    DibLayout layout;
    ASSERT_TRUE(vscanner::LayoutPage(settings, &layout));
    const auto pixels = Render(settings, {1, Side::Front, 1});
    // Byte 1311 is the single padding byte of each row, and it is checked on every row.
    for (int row = 0; row < layout.height; ++row)
        ASSERT_EQ(pixels[row * layout.stride + 1311], 0) << row;
}

// The red patch sits 2.45 inches below the top and 0.6 inches from the left
// edge; in a DIB colours are stored blue, green, red.
TEST(PageDrawing, ColourPixelsAreStoredBlueGreenRed) {
    const ScanSettings settings = Settings(PixelType::Rgb, 100, 100, kLetter);
    DibLayout layout;
    ASSERT_TRUE(vscanner::LayoutPage(settings, &layout));
    const auto pixels = Render(settings, {1, Side::Front, 1});
    // At 100 dpi, x = 60 is 0.6 inches from the left; yFromTop counts rows down from the top.
    const int x = 60, yFromTop = 365;
    // The buffer is bottom-up, so this is row 1100 - 1 - 365 = 734 of letter's 1100 rows.
    const std::uint8_t* pixel =
        pixels.data() + (layout.height - 1 - yFromTop) * layout.stride + 3 * x;
    EXPECT_EQ(pixel[0], 30);   // blue
    EXPECT_EQ(pixel[1], 30);   // green
    EXPECT_EQ(pixel[2], 220);  // red
}

// Every colour pixel is one of the colours drawn, so no fill runs a byte off.
TEST(PageDrawing, ColourPagesHoldOnlyTheColoursDrawn) {
    const ScanSettings settings = Settings(PixelType::Rgb, 101, 101, kA5);
    DibLayout layout;
    ASSERT_TRUE(vscanner::LayoutPage(settings, &layout));
    const auto pixels = Render(settings, {5, Side::Front, 9});
    // Packs a pixel's three bytes into one int in the order they are stored, blue first.
    auto key = [](int blue, int green, int red) { return blue << 16 | green << 8 | red; };
    std::set<int> drawn = {key(255, 255, 255), key(0, 0, 0),    key(48, 40, 40), key(30, 30, 220),
                           key(40, 170, 30),   key(220, 60, 30)};  // ink, red, green, blue
    // Sixteen gray steps from 0 to 255 in steps of 17, white and black among them, so drawn holds
    // 20 distinct colours.
    for (int step = 0; step < 16; ++step) drawn.insert(key(step * 17, step * 17, step * 17));
    std::set<int> found;
    for (int row = 0; row < layout.height; ++row)
        for (int x = 0; x < layout.width; ++x) {
            const std::uint8_t* pixel = pixels.data() + row * layout.stride + 3 * x;
            found.insert(key(pixel[0], pixel[1], pixel[2]));
        }
    for (int colour : found) EXPECT_TRUE(drawn.count(colour)) << std::hex << colour;
    // With every found colour among the 20 drawn ones, finding at least 20 means each drawn colour
    // appears.
    EXPECT_GE(found.size(), 20u);
}

// The share of pixels whose bit is clear. Bits start at the most significant bit of each byte, and
// a set bit is white.
double BlackShare(const ScanSettings& settings) {
    DibLayout layout;
    EXPECT_TRUE(vscanner::LayoutPage(settings, &layout));
    const auto pixels = Render(settings, {1, Side::Front, 1});
    long long black = 0;
    for (int row = 0; row < layout.height; ++row)
        for (int x = 0; x < layout.width; ++x)
            if (!(pixels[row * layout.stride + x / 8] & (0x80 >> (x % 8)))) ++black;
    return static_cast<double>(black) / (static_cast<double>(layout.width) * layout.height);
}

TEST(PageDrawing, ThresholdDecidesWhichTonesPrintBlack) {
    ScanSettings settings = Settings(PixelType::BlackWhite, 75, 75, kA5);
    settings.threshold = 0;
    // At threshold 0 every gray level counts as light, so nothing prints black.
    EXPECT_EQ(BlackShare(settings), 0.0);
    settings.threshold = 128;
    const double middle = BlackShare(settings);
    settings.threshold = 255;
    const double high = BlackShare(settings);
    EXPECT_GT(middle, 0.01);
    EXPECT_GT(high, middle);  // the lighter steps of the gray ramp turn black
    EXPECT_LT(high, 0.9);     // the paper stays white
}

// Black and white is the gray page cut at the threshold, bit for bit, at the
// edges of every rectangle as well as inside - but for the line of small type
// that names the pixel type.
TEST(PageDrawing, BlackAndWhiteBitsAreTheGrayPageAtTheThreshold) {
    for (int dpi : {75, 101}) {
        ScanSettings gray = Settings(PixelType::Gray, dpi, dpi, kA5);
        gray.brightness = 120;
        gray.threshold = 140;
        ScanSettings bw = gray;
        bw.pixelType = PixelType::BlackWhite;
        DibLayout grayLayout, bwLayout;
        ASSERT_TRUE(vscanner::LayoutPage(gray, &grayLayout));
        ASSERT_TRUE(vscanner::LayoutPage(bw, &bwLayout));
        const auto grayPixels = Render(gray, {3, Side::Back, 6});
        const auto bwPixels = Render(bw, {3, Side::Back, 6});
        // The small type naming the pixel type lies between 2.4 and 2.575 inches from the top,
        // rounded. That is rows 180 to 192 at 75 dpi, and rows 242 to 259 at 101 dpi.
        const int namingTop = (2400 * dpi + 500) / 1000, namingBottom = (2575 * dpi + 500) / 1000;
        int mismatches = 0, namingMismatches = 0;
        for (int row = 0; row < bwLayout.height; ++row)
            for (int x = 0; x < bwLayout.width; ++x) {
                const int fromTop = bwLayout.height - 1 - row;
                const bool white = bwPixels[row * bwLayout.stride + x / 8] & (0x80 >> (x % 8));
                // Gray rows hold one byte per pixel, so x indexes the byte directly. A
                // black-and-white pixel is white exactly when its gray level reaches the
                // threshold.
                const bool light = grayPixels[row * grayLayout.stride + x] >= gray.threshold;
                const bool naming = fromTop >= namingTop && fromTop < namingBottom;
                (naming ? namingMismatches : mismatches) += white != light;
            }
        EXPECT_EQ(mismatches, 0) << dpi << " dpi";
        EXPECT_GT(namingMismatches, 0) << "GRAY and BW are printed differently";
    }
}

TEST(ToneCurve, BrightnessShiftsAndContrastStretchesAroundTheMiddle) {
    std::uint8_t curve[256];
    vscanner::BuildToneCurve(0, 0, curve);
    // With brightness and contrast both 0, the curve is the identity.
    for (int level = 0; level < 256; ++level) ASSERT_EQ(curve[level], level);
    vscanner::BuildToneCurve(500, 0, curve);
    // Brightness 500 adds 64 and clips: 0 becomes 64, and 200 would be 264, so 255. Brightness
    // -1000 subtracts 128, taking 128 to 0.
    EXPECT_EQ(curve[0], 64);
    EXPECT_EQ(curve[200], 255);
    vscanner::BuildToneCurve(-1000, 0, curve);
    EXPECT_EQ(curve[128], 0);
    vscanner::BuildToneCurve(0, 250, curve);  // twice as steep
    // The slope doubles around 128: 100 is 28 below, so 128 - 56 = 72, and 150 is 22 above, so 128
    // + 44 = 172.
    EXPECT_EQ(curve[100], 72);
    EXPECT_EQ(curve[150], 172);
    vscanner::BuildToneCurve(0, -1000, curve);  // flat
    // Contrast -1000 takes every level to 128.
    EXPECT_EQ(curve[0], 128);
    EXPECT_EQ(curve[255], 128);
}

struct Fed {
    FeedResult result;
    int page;
    Side side;
    int image;
};

// Starts a batch and feeds until NoPaper, at most 20 times, so a feeder that never empties cannot
// loop forever.
std::vector<Fed> FeedAll(Feeder& feeder) {
    std::vector<Fed> fed;
    feeder.StartBatch();
    for (int round = 0; round < 20; ++round) {
        const auto outcome = feeder.Feed();
        if (outcome.result == FeedResult::NoPaper) break;
        fed.push_back({outcome.result, outcome.content.pageNumber, outcome.content.side,
                       outcome.content.imageNumber});
    }
    return fed;
}

void ExpectFed(const std::vector<Fed>& actual, const std::vector<Fed>& expected) {
    // ASSERT on the size first, so the element checks below stay in range.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].result, expected[i].result) << "image " << i;
        EXPECT_EQ(actual[i].page, expected[i].page) << "image " << i;
        EXPECT_EQ(actual[i].side, expected[i].side) << "image " << i;
        EXPECT_EQ(actual[i].image, expected[i].image) << "image " << i;
    }
}

TEST(FeederOrder, SimplexDuplexAndLastPageFirst) {
    Feeder simplex;
    simplex.Load(3);
    ExpectFed(FeedAll(simplex), {{FeedResult::Image, 1, Side::Front, 1},
                                 {FeedResult::Image, 2, Side::Front, 2},
                                 {FeedResult::Image, 3, Side::Front, 3}});
    // Feeding the whole simplex batch empties the tray.
    EXPECT_FALSE(simplex.Loaded());

    Feeder duplex;
    duplex.Load(2);
    duplex.SetDuplex(true);
    // Two sheets fed duplex give four images, the front and then the back of each sheet.
    EXPECT_EQ(duplex.ImagesAvailable(), 4);
    ExpectFed(FeedAll(duplex), {{FeedResult::Image, 1, Side::Front, 1},
                                {FeedResult::Image, 1, Side::Back, 2},
                                {FeedResult::Image, 2, Side::Front, 3},
                                {FeedResult::Image, 2, Side::Back, 4}});

    Feeder reversed;
    reversed.Load(3);
    // LastPageFirst reverses the sheet order, while image numbers still count 1, 2, 3.
    reversed.SetOrder(vscanner::FeedOrder::LastPageFirst);
    ExpectFed(FeedAll(reversed), {{FeedResult::Image, 3, Side::Front, 1},
                                  {FeedResult::Image, 2, Side::Front, 2},
                                  {FeedResult::Image, 1, Side::Front, 3}});
}

TEST(FeederFaults, JamLosesTheSheetAndStrikesOnce) {
    Feeder feeder;
    feeder.Load(3);
    feeder.SetDuplex(true);
    // Fed duplex, image 3 is the front of sheet 2.
    feeder.SetJamAtImage(3);
    feeder.StartBatch();
    EXPECT_EQ(feeder.Feed().result, FeedResult::Image);  // 1 front
    EXPECT_EQ(feeder.Feed().result, FeedResult::Image);  // 1 back
    const auto jam = feeder.Feed();                      // 2 front jams
    EXPECT_EQ(jam.result, FeedResult::Jam);
    EXPECT_EQ(jam.content.pageNumber, 2);
    // The jam setting drops back to 0 once it has struck, so it strikes only once.
    EXPECT_EQ(feeder.JamAtImage(), 0);
    EXPECT_EQ(feeder.ImagesAvailable(), 2);  // sheet 2 is gone with both sides; sheet 3 is left
    const auto next = feeder.Feed();
    EXPECT_EQ(next.result, FeedResult::Image);
    EXPECT_EQ(next.content.pageNumber, 3);
    EXPECT_EQ(next.content.side, Side::Front);
}

TEST(FeederFaults, CancelThrowsOneSideAwayAndTheBatchGoesOn) {
    Feeder feeder;
    feeder.Load(3);
    // In simplex, image 2 is sheet 2's front. It is reported Cancelled, and feeding goes on to
    // sheet 3.
    feeder.SetCancelAtImage(2);
    ExpectFed(FeedAll(feeder), {{FeedResult::Image, 1, Side::Front, 1},
                                {FeedResult::Cancelled, 2, Side::Front, 2},
                                {FeedResult::Image, 3, Side::Front, 3}});
    EXPECT_EQ(feeder.CancelAtImage(), 0);
}

TEST(FeederFaults, FailureLosesOneSideAndTheBatchGoesOn) {
    Feeder feeder;
    feeder.Load(2);
    feeder.SetDuplex(true);
    // Fed duplex, image 2 is sheet 1's back, and only that side is lost.
    feeder.SetFailAtImage(2);
    ExpectFed(FeedAll(feeder), {{FeedResult::Image, 1, Side::Front, 1},
                                {FeedResult::Failed, 1, Side::Back, 2},
                                {FeedResult::Image, 2, Side::Front, 3},
                                {FeedResult::Image, 2, Side::Back, 4}});
    EXPECT_EQ(feeder.FailAtImage(), 0);
}

TEST(FeederLoad, KeepsTheSheetCountWithinTheTray) {
    Feeder feeder;
    // A negative count loads nothing.
    feeder.Load(-4);
    EXPECT_EQ(feeder.SheetsInTray(), 0);
    EXPECT_FALSE(feeder.Loaded());
    // A count above the tray's capacity is clipped to Feeder::kMaxSheets.
    feeder.Load(100000);
    EXPECT_EQ(feeder.SheetsInTray(), Feeder::kMaxSheets);
}

}  // namespace
