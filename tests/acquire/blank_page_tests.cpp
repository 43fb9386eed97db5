// The blank-page detector on generated A4 pages: the virtual scanner's empty
// backs (white, cream, noisy, speckled, show-through, punch holes, dark
// edges) must come out blank, and each small content a person would keep (a
// short handwritten line, a page number alone, a few faint pencil strokes, a
// ruled line, a barcode, a photo) drawn on such a back must not, at the
// default level, in colour, gray and black and white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/blank_page.h"
#include "blank_backs.h"
#include "glyphs.h"
#include "page_renderer.h"

namespace pagorin::test {
namespace {

using vscanner::BlankBack;
using vscanner::DibLayout;
using vscanner::PixelType;
using vscanner::RowOrder;
using vscanner::ScanSettings;

// A page as the detector sees it: rows bottom-up as a DIB stores them.
struct GeneratedPage {
    DibLayout layout;
    std::vector<std::uint8_t> pixels;
    PageShape shape;
};

ScanSettings SettingsOf(PixelType type, int dpi) {
    ScanSettings settings;
    settings.pixelType = type;
    settings.xDpi = settings.yDpi = dpi;
    return settings;
}

PageShape ShapeOf(const DibLayout& layout, int dpi) {
    PageShape shape;
    shape.width = layout.width;
    shape.height = layout.height;
    shape.bitsPerPixel = layout.bitsPerPixel;
    shape.xDotsPerInch = shape.yDotsPerInch = dpi;
    for (int index = 0; index < 256; ++index) {
        shape.grayOfIndex[index] =
            static_cast<std::uint8_t>(layout.bitsPerPixel == 1 ? (index ? 255 : 0) : index);
    }
    return shape;
}

// What is drawn on a back: marks in millimetres from the top left corner,
// each a colour over a set of pixels.
struct Ink {
    int red, green, blue;
};

// A colour page with marks, at dpi, turned into the pixel type the way the
// scanner turns its pages: gray by luminance, black and white at 128.
class Canvas {
public:
    Canvas(BlankBack back, PixelType type, int dpi) : dpi_(dpi), type_(type) {
        const ScanSettings colour = SettingsOf(PixelType::Rgb, dpi);
        vscanner::LayoutPage(colour, &rgbLayout_);
        rgb_.resize(rgbLayout_.pixelBytes);
        vscanner::RenderBlankBack(rgbLayout_, colour, back, 3, RowOrder::TopDown, rgb_.data());
    }

    // A filled rectangle in millimetres.
    void Box(double x0, double y0, double x1, double y1, Ink ink) {
        const int px0 = Pixels(x0), py0 = Pixels(y0);
        const int px1 = std::max(Pixels(x1), px0 + 1), py1 = std::max(Pixels(y1), py0 + 1);
        for (int y = std::max(py0, 0); y < std::min(py1, rgbLayout_.height); ++y)
            for (int x = std::max(px0, 0); x < std::min(px1, rgbLayout_.width); ++x) Put(x, y, ink);
    }
    // A round pen of `width` mm moved along a path given at `steps` points.
    template <typename Path>
    void Stroke(Path path, int steps, double width, Ink ink) {
        const double radius = width / 2;
        for (int i = 0; i <= steps; ++i) {
            double x, y;
            path(static_cast<double>(i) / steps, &x, &y);
            const int cx = Pixels(x), cy = Pixels(y), r = std::max(1, Pixels(radius));
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= r * r) Put(cx + dx, cy + dy, ink);
        }
    }
    // Digits of the scanner's dot font, `height` mm tall.
    void Text(double x, double y, double height, const std::string& text, Ink ink) {
        const double dot = height / vscanner::kGlyphRows;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const double left = x + static_cast<double>(i) * vscanner::kGlyphAdvance * dot;
            for (int row = 0; row < vscanner::kGlyphRows; ++row) {
                const unsigned char bits = vscanner::GlyphRow(text[i], row);
                for (int column = 0; column < vscanner::kGlyphColumns; ++column)
                    if (bits & (1u << (4 - column)))
                        Box(left + column * dot, y + row * dot, left + (column + 1) * dot,
                            y + (row + 1) * dot, ink);
            }
        }
    }
    void Put(int x, int y, Ink ink) {
        if (x < 0 || y < 0 || x >= rgbLayout_.width || y >= rgbLayout_.height) return;
        std::uint8_t* pixel = rgb_.data() + std::size_t(y) * rgbLayout_.stride + 3 * std::size_t(x);
        pixel[0] = static_cast<std::uint8_t>(ink.blue);
        pixel[1] = static_cast<std::uint8_t>(ink.green);
        pixel[2] = static_cast<std::uint8_t>(ink.red);
    }
    double WidthMm() const { return rgbLayout_.width * 25.4 / dpi_; }
    double HeightMm() const { return rgbLayout_.height * 25.4 / dpi_; }

    // The page in its pixel type, rows bottom-up.
    GeneratedPage Page() const {
        GeneratedPage page;
        vscanner::LayoutPage(SettingsOf(type_, dpi_), &page.layout);
        page.pixels.assign(page.layout.pixelBytes, 0);
        for (int y = 0; y < page.layout.height; ++y) {
            const std::uint8_t* in = rgb_.data() + std::size_t(y) * rgbLayout_.stride;
            std::uint8_t* out =
                page.pixels.data() + std::size_t(page.layout.height - 1 - y) * page.layout.stride;
            for (int x = 0; x < page.layout.width; ++x) {
                const std::uint8_t* p = in + 3 * x;
                const int gray = (114 * p[0] + 587 * p[1] + 299 * p[2] + 500) / 1000;
                switch (page.layout.bitsPerPixel) {
                case 24: std::memcpy(out + 3 * x, p, 3); break;
                case 8: out[x] = static_cast<std::uint8_t>(gray); break;
                default:
                    if (gray >= 128) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
                    break;
                }
            }
        }
        page.shape = ShapeOf(page.layout, dpi_);
        return page;
    }

private:
    int Pixels(double mm) const { return static_cast<int>(std::lround(mm * dpi_ / 25.4)); }

    int dpi_;
    PixelType type_;
    DibLayout rgbLayout_;
    std::vector<std::uint8_t> rgb_;
};

constexpr Ink kBlue = {35, 45, 120};
constexpr Ink kBlack = {20, 20, 20};
constexpr Ink kPencil = {168, 168, 172};

// The marks of the pages that are not blank.
void ShortHandwrittenLine(Canvas& page) {
    // A signature-like wave 40 mm long with loops, 0.5 mm pen, blue ink.
    page.Stroke(
        [](double t, double* x, double* y) {
            *x = 70 + 40 * t + 2.0 * std::sin(t * 40);
            *y = 120 + 2.5 * std::sin(t * 23) + 1.5 * std::cos(t * 40);
        },
        4000, 0.5, kBlue);
}
void PageNumberAlone(Canvas& page) {
    // "7" in 10 point at the foot of the page, 20 mm from the bottom edge.
    page.Text(page.WidthMm() / 2, page.HeightMm() - 22.6, 2.6, "7", kBlack);
}
void FaintPencilMark(Canvas& page) {
    // Three light strokes 8 to 12 mm long, 0.35 mm wide: a tick and a cross.
    page.Stroke([](double t, double* x, double* y) { *x = 90 + 4 * t, *y = 150 + 5 * t; }, 600,
                0.35, kPencil);
    page.Stroke([](double t, double* x, double* y) { *x = 94 + 8 * t, *y = 155 - 10 * t; }, 900,
                0.35, kPencil);
    page.Stroke([](double t, double* x, double* y) { *x = 120 + 10 * t, *y = 150 + 2 * t; }, 900,
                0.35, kPencil);
}
void RuledLine(Canvas& page) {
    page.Box(40, 200, 160, 200.25, {90, 90, 90});
}
void SingleBarcode(Canvas& page) {
    // Bars 0.33 to 1 mm wide over 35 mm, 12 mm tall.
    double x = 120;
    for (int bar = 0; bar < 30; ++bar) {
        const double width = 0.33 * (1 + (bar * 7 % 3));
        page.Box(x, 240, x + width, 252, kBlack);
        x += width + 0.33 * (1 + (bar * 5 % 3));
    }
}
void Photo(Canvas& page) {
    // 50 x 35 mm of smooth colour with texture.
    for (double y = 60; y < 95; y += 0.1)
        for (double x = 80; x < 130; x += 0.1) {
            const int red = 120 + static_cast<int>(80 * std::sin(x / 7) * std::cos(y / 5));
            const int green = 110 + static_cast<int>(60 * std::cos((x + y) / 9));
            const int blue = 90 + static_cast<int>(50 * std::sin(y / 3));
            page.Box(x, y, x + 0.1, y + 0.1, {red, green, blue});
        }
}
void TextParagraph(Canvas& page) {
    page.Text(30, 60, 3.0, "DEAR SIR OR MADAM", kBlack);
}

struct DetectorCase {
    const char* name;
    BlankBack back;
    void (*marks)(Canvas&);     // null: the back alone, which must read blank
    bool blackWhiteToo = true;  // false where 1-bit scanning loses the mark
};

const DetectorCase kBlankCases[] = {
    {"White", BlankBack::White, nullptr},
    {"OffWhite", BlankBack::OffWhite, nullptr},
    {"NoisyJpeg", BlankBack::Noisy, nullptr},
    {"Speckled", BlankBack::Speckled, nullptr},
    {"ShowThrough", BlankBack::ShowThrough, nullptr},
    {"PunchHoles", BlankBack::PunchHoles, nullptr},
    {"EdgeShadows", BlankBack::EdgeShadows, nullptr},
};

const DetectorCase kContentCases[] = {
    {"ShortHandwrittenLine", BlankBack::Noisy, ShortHandwrittenLine},
    {"PageNumberAlone", BlankBack::Speckled, PageNumberAlone},
    // A 1-bit scan at the usual threshold drops pencil this light.
    {"FaintPencilMark", BlankBack::OffWhite, FaintPencilMark, false},
    {"RuledLine", BlankBack::ShowThrough, RuledLine},
    {"SingleBarcode", BlankBack::EdgeShadows, SingleBarcode},
    {"Photo", BlankBack::PunchHoles, Photo},
    {"TextOnWhite", BlankBack::White, TextParagraph},
};

struct Format {
    const char* name;
    PixelType type;
    int dpi;
};
const Format kFormats[] = {
    {"Colour300", PixelType::Rgb, 300},
    {"Gray200", PixelType::Gray, 200},
    {"BlackWhite300", PixelType::BlackWhite, 300},
    {"Colour75", PixelType::Rgb, 75},
};

GeneratedPage Generate(const DetectorCase& row, const Format& format) {
    Canvas canvas(row.back, format.type, format.dpi);
    if (row.marks) row.marks(canvas);
    return canvas.Page();
}

// The scanner's own back at the pixel type, as it transfers it.
GeneratedPage ScannerBack(BlankBack back, const Format& format, int sheet) {
    GeneratedPage page;
    const ScanSettings settings = SettingsOf(format.type, format.dpi);
    vscanner::LayoutPage(settings, &page.layout);
    page.pixels.resize(page.layout.pixelBytes);
    vscanner::RenderBlankBack(page.layout, settings, back, sheet, RowOrder::BottomUp,
                              page.pixels.data());
    page.shape = ShapeOf(page.layout, format.dpi);
    return page;
}

bool JudgeWith(const GeneratedPage& page, int level, RowKernel kernel) {
    std::vector<std::uint32_t> workspace(BlankPageDetector::WorkspaceBytes(page.shape) / 4 + 1);
    BlankPageDetector detector(page.shape, level, workspace.data(), workspace.size() * 4, kernel);
    for (int y = 0; y < page.layout.height; ++y) {
        if (detector.WantsRow(y))
            detector.AddRow(y, page.pixels.data() + std::size_t(y) * page.layout.stride);
    }
    return detector.Blank();
}

// The verdict of the kernel the processor gets, which the plain kernel of
// processors without SSE2 must share, and so must the walk over a whole
// page, which reads each next row ahead.
bool Judge(const GeneratedPage& page, int level = kBlankLevelDefault) {
    const bool verdict = JudgeWith(page, level, BestRowKernel());
    EXPECT_EQ(verdict, JudgeWith(page, level, RowKernel::Plain)) << "the plain kernel differs";
    std::vector<std::uint32_t> workspace(BlankPageDetector::WorkspaceBytes(page.shape) / 4 + 1);
    EXPECT_EQ(verdict, PageIsBlank(page.shape, level, workspace.data(), workspace.size() * 4,
                                   [&page](int y) {
                                       return page.pixels.data() +
                                              std::size_t(y) * page.layout.stride;
                                   }))
        << "the whole-page walk differs";
    return verdict;
}

using Row = std::tuple<DetectorCase, Format>;
std::string RowName(const testing::TestParamInfo<Row>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class BlankPages : public testing::TestWithParam<Row> {};
TEST_P(BlankPages, AreBlank) {
    const auto& [row, format] = GetParam();
    EXPECT_TRUE(Judge(ScannerBack(row.back, format, 1))) << "the scanner's back";
    EXPECT_TRUE(Judge(Generate(row, format))) << "drawn in colour, converted";
}
INSTANTIATE_TEST_SUITE_P(ScannerBacks, BlankPages,
                         testing::Combine(testing::ValuesIn(kBlankCases),
                                          testing::ValuesIn(kFormats)),
                         RowName);

// Every content page in every format, but for the marks that a 1-bit scan
// does not keep (it prints faint pencil as paper).
std::vector<Row> ContentRows() {
    std::vector<Row> rows;
    for (const DetectorCase& row : kContentCases) {
        for (const Format& format : kFormats) {
            if (format.type != PixelType::BlackWhite || row.blackWhiteToo)
                rows.emplace_back(row, format);
        }
    }
    return rows;
}

class ContentPages : public testing::TestWithParam<Row> {};
TEST_P(ContentPages, AreNotBlank) {
    const auto& [row, format] = GetParam();
    EXPECT_FALSE(Judge(Generate(row, format)));
}
INSTANTIATE_TEST_SUITE_P(MarksOnBacks, ContentPages, testing::ValuesIn(ContentRows()), RowName);

// The level moves the line between a faint mark and the paper: at the
// lowest, light pencil goes with the paper; at the highest, even the
// show-through of the other side keeps the page.
struct LevelCase {
    const char* name;
    BlankBack back;
    void (*marks)(Canvas&);
    int level;
    bool blank;
};
const LevelCase kLevelCases[] = {
    {"PencilAtLowest", BlankBack::OffWhite, FaintPencilMark, kBlankLevelLowest, true},
    {"PencilAtDefault", BlankBack::OffWhite, FaintPencilMark, kBlankLevelDefault, false},
    {"ShowThroughAtDefault", BlankBack::ShowThrough, nullptr, kBlankLevelDefault, true},
    {"ShowThroughAtHighest", BlankBack::ShowThrough, nullptr, kBlankLevelHighest, false},
    {"PageNumberAtLowest", BlankBack::White, PageNumberAlone, kBlankLevelLowest, false},
};
class Levels : public testing::TestWithParam<LevelCase> {};
TEST_P(Levels, MoveTheLineBetweenMarkAndPaper) {
    const LevelCase& row = GetParam();
    Canvas canvas(row.back, PixelType::Gray, 200);
    if (row.marks) row.marks(canvas);
    EXPECT_EQ(row.blank, Judge(canvas.Page(), row.level));
}
INSTANTIATE_TEST_SUITE_P(Table, Levels, testing::ValuesIn(kLevelCases),
                         [](const testing::TestParamInfo<LevelCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BlankPageDetector, IgnoresMarksInTheMarginAndFindsThemJustInside) {
    Canvas edge(BlankBack::White, PixelType::Gray, 200);
    edge.Box(3, 100, 12, 103, kBlack);  // a black tab 3 to 12 mm in from the side
    EXPECT_TRUE(Judge(edge.Page()));
    Canvas inside(BlankBack::White, PixelType::Gray, 200);
    inside.Box(18, 100, 27, 103, kBlack);
    EXPECT_FALSE(Judge(inside.Page()));
}

// The whole-page walk reads a page in parts and stops at the first part
// that holds a mark. A short stroke across the border of two parts, or just
// below it, where the rows of cells read last before the border are joined
// to the next part's, is a mark all the same, and a speck there paper. Gray
// paper is paper next to a border too: the rows there are weighed against
// the paper beyond the border once it is read, never before.
TEST(BlankPageDetector, JoinsWhatLiesAcrossTheBorderOfTwoPartsRead) {
    constexpr int kDpi = 300;
    const PageShape shape = Canvas(BlankBack::White, PixelType::Rgb, kDpi).Page().shape;
    std::vector<std::uint32_t> workspace(BlankPageDetector::WorkspaceBytes(shape) / 4 + 1);
    const BlankPageDetector detector(shape, kBlankLevelDefault, workspace.data(),
                                     workspace.size() * 4);
    const double cell = 25.4 * 9 / kDpi;  // three samples, three pixels apart
    for (int part = 1; part < kPageParts; ++part) {
        // Rows are stored bottom-up: the part read first lies below.
        const double border = (shape.height - detector.PartRow(part, kPageParts)) * 25.4 / kDpi;
        for (int below = 0; below <= 4; ++below) {
            const double middle = border + below * cell / 2;
            Canvas stroke(BlankBack::White, PixelType::Rgb, kDpi);
            stroke.Box(100, middle - 1.1, 100.4, middle + 1.1, kBlack);
            EXPECT_FALSE(Judge(stroke.Page())) << "border " << part << ", " << below;
        }
        Canvas speck(BlankBack::White, PixelType::Rgb, kDpi);
        speck.Box(100, border - 0.25, 100.5, border + 0.25, kBlack);
        EXPECT_TRUE(Judge(speck.Page())) << "border " << part;
    }
    Canvas grayPaper(BlankBack::White, PixelType::Rgb, kDpi);
    grayPaper.Box(0, 0, grayPaper.WidthMm(), grayPaper.HeightMm(), Ink{180, 180, 180});
    EXPECT_TRUE(Judge(grayPaper.Page()));
}

// Rows arrive in strips, in any order, and rows it does not want cost
// nothing: the verdict is the same as for the whole page at once.
TEST(BlankPageDetector, GivesTheSameVerdictForRowsInAnyOrder) {
    for (void (*marks)(Canvas&) : {PageNumberAlone, static_cast<void (*)(Canvas&)>(nullptr)}) {
        Canvas canvas(BlankBack::Speckled, PixelType::Rgb, 300);
        if (marks) marks(canvas);
        const GeneratedPage page = canvas.Page();
        std::vector<std::uint32_t> workspace(BlankPageDetector::WorkspaceBytes(page.shape) / 4 + 1);
        BlankPageDetector detector(page.shape, kBlankLevelDefault, workspace.data(),
                                   workspace.size() * 4);
        ASSERT_TRUE(detector.Usable());
        int wanted = 0;
        for (int y = page.layout.height - 1; y >= 0; --y) {
            wanted += detector.WantsRow(y) ? 1 : 0;
            detector.AddRow(y, page.pixels.data() + std::size_t(y) * page.layout.stride);
        }
        EXPECT_LT(wanted, page.layout.height / 2) << "most rows are not read";
        EXPECT_EQ(marks == nullptr, detector.Blank());
    }
}

// The whole-page walk goes from each wanted row straight to the next one.
TEST(BlankPageDetector, StepsToExactlyTheRowsItWants) {
    struct Shape {
        int width, height, dpi;
    };
    const Shape shapes[] = {{2480, 3508, 300}, {1654, 2339, 200}, {620, 877, 75},
                            {850, 1100, 0},    {5100, 7019, 600}, {40, 37, 300}};
    for (const Shape& given : shapes) {
        PageShape shape;
        shape.width = given.width;
        shape.height = given.height;
        shape.bitsPerPixel = 24;
        shape.xDotsPerInch = shape.yDotsPerInch = given.dpi;
        std::vector<std::uint32_t> workspace(BlankPageDetector::WorkspaceBytes(shape) / 4 + 1);
        const BlankPageDetector detector(shape, kBlankLevelDefault, workspace.data(),
                                         workspace.size() * 4);
        int expected = shape.height;
        for (int y = shape.height; y >= 0; --y) {
            if (y < shape.height && detector.WantsRow(y)) expected = y;
            ASSERT_EQ(expected, detector.NextWantedRow(y)) << given.width << "x" << given.height;
        }
    }
}

TEST(BlankPageDetector, CallsNothingBlankThatItCannotJudge) {
    PageShape shape;
    shape.width = 100;
    shape.height = 100;
    shape.bitsPerPixel = 16;
    EXPECT_EQ(0u, BlankPageDetector::WorkspaceBytes(shape));
    shape.bitsPerPixel = 24;
    std::uint32_t small[4];
    BlankPageDetector tooLittle(shape, kBlankLevelDefault, small, sizeof small);
    EXPECT_FALSE(tooLittle.Usable());
    EXPECT_FALSE(tooLittle.Blank());
    shape.width = 0;
    EXPECT_EQ(0u, BlankPageDetector::WorkspaceBytes(shape));
}

}  // namespace
}  // namespace pagorin::test
