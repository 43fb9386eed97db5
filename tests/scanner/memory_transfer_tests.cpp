// Buffered memory transfers of the virtual scanner, through Wine's own
// Source Manager: the strips its environment asks for, put back together
// into the page the device draws, and each faulty source it can play.
#include "scanner/device/page_renderer.h"
#include "scanner/protocol/memory_transfer.h"
#include "tests/scanner/twain_application.h"
#include "virtual_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using scanner_test::Fix;
using scanner_test::TwainApplication;

using Environment = std::vector<std::pair<const char*, const char*>>;

// Fixture for the memory-transfer tests. Each test sets scanner environment variables through
// Open, and TearDown removes them again, because environment variables belong to the whole process
// and would otherwise reach every later test.
class MemoryTransfers : public testing::Test {
protected:
    void TearDown() override {
        // Passing a null value to SetEnvironmentVariableA deletes the variable. set_ holds every
        // name Open set, so all of them are cleared, even when Open stopped at a failed assertion.
        for (const char* name : set_) SetEnvironmentVariableA(name, nullptr);
    }

    // Opens the scanner with the environment set, at A5 and 75 dpi, in
    // memory transfer mode, and enables it.
    void Open(const Environment& environment, TW_UINT16 pixelType) {
        // Each variable is set before the Source Manager and the scanner are opened. Its name is
        // recorded at once, so TearDown can remove it.
        for (const auto& [name, value] : environment) {
            SetEnvironmentVariableA(name, value);
            set_.push_back(name);
        }
        ASSERT_TRUE(app.ManagerOpen());
        ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, pixelType).returnCode, TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix(75)).returnCode, TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix(75)).returnCode, TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A5).returnCode,
                  TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY).returnCode,
                  TWRC_SUCCESS);
        ASSERT_EQ(app.Enable(false).returnCode, TWRC_SUCCESS);
        // Open returns only after the source has posted MSG_XFERREADY, so every test begins with
        // images ready to transfer.
        ASSERT_EQ(app.WaitForNotice(), MSG_XFERREADY);
    }

    // One DAT_IMAGEMEMXFER into `buffer`.
    TW_UINT16 Strip(std::vector<std::uint8_t>& buffer, TW_IMAGEMEMXFER* strip) {
        *strip = TW_IMAGEMEMXFER{};
        // TWMF_APPOWNS with TWMF_POINTER tells the source that the application owns the memory and
        // that TheMem is a plain pointer rather than a handle, so the source writes straight into
        // buffer.
        strip->Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        strip->Memory.Length = static_cast<TW_UINT32>(buffer.size());
        strip->Memory.TheMem = buffer.data();
        // Only the return code comes back; the caller reads where the data lies from the fields of
        // *strip.
        return app.Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, strip);
    }

    TwainApplication app;

private:
    // Names of the variables Open set, kept for TearDown.
    std::vector<const char*> set_;
};

// The page the device draws for sheet 1 at A5, 75 dpi: rows top-down.
vscanner::DibLayout DrawnPage(TW_UINT16 pixelType, std::vector<std::uint8_t>* rows) {
    // Mirrors the settings the test gives through TWAIN. Any pixel type other than TWPT_BW or
    // TWPT_GRAY maps to Rgb. The paper is in thousandths of an inch, so A5's 148 by 210 mm becomes
    // 5827 by 8268.
    vscanner::ScanSettings settings;
    settings.pixelType = pixelType == TWPT_BW     ? vscanner::PixelType::BlackWhite
                         : pixelType == TWPT_GRAY ? vscanner::PixelType::Gray
                                                  : vscanner::PixelType::Rgb;
    settings.xDpi = settings.yDpi = 75;
    settings.paper = {5827, 8268};
    vscanner::DibLayout layout;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(vscanner::LayoutPage(settings, &layout));
    // Pixel rows only, with no header, zeroed before RenderPage draws into them; layout.stride is
    // the distance between rows.
    rows->assign(layout.pixelBytes, 0);
    vscanner::RenderPage(layout, settings, vscanner::PageContent{}, vscanner::RowOrder::TopDown,
                         rows->data());
    return layout;
}

// The pixel type; and whether the page is PAGORIN_SCANNER_PAGE's (the same
// A5 page, drawn as the strips go).
class StripShapes : public MemoryTransfers,
                    public testing::WithParamInterface<std::tuple<TW_UINT16, bool>> {};

// Rows 7, 1, 13 in turn, tiles of 100 columns, 5 bytes of padding: every
// strip has that shape, its padding is clear, colour comes as R, G, B, and
// the strips put together are the page the device draws.
TEST_P(StripShapes, FollowTheEnvironmentAndMakeUpThePage) {
    // drawnAsSent adds the page variable with 148x210, the same A5 size, so the expected page is
    // identical either way and only how the source produces it differs.
    const auto [pixelType, drawnAsSent] = GetParam();
    Environment environment = {{VIRTUAL_SCANNER_ENV_MEMORYROWS, "7,1,13"},
                               {VIRTUAL_SCANNER_ENV_MEMORYPADDING, "5"},
                               {VIRTUAL_SCANNER_ENV_MEMORYTILE, "100"}};
    if (drawnAsSent) environment.emplace_back(VIRTUAL_SCANNER_ENV_PAGE, "148x210");
    Open(environment, pixelType);
    std::vector<std::uint8_t> drawn;
    const vscanner::DibLayout layout = DrawnPage(pixelType, &drawn);
    const int bits = layout.bitsPerPixel;

    TW_SETUPMEMXFER setup = {};
    ASSERT_EQ(app.Source(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    // The minimum buffer holds one row of a full 100-column tile plus the 5 padding bytes: 18
    // bytes at 1 bit per pixel ((100 + 7) / 8 = 13, plus 5), 105 for gray and 305 for RGB.
    EXPECT_EQ(setup.MinBufSize, (100u * bits + 7) / 8 + 5);
    EXPECT_EQ(setup.Preferred, 64u * 1024);

    std::vector<std::uint8_t> buffer(setup.Preferred);
    // The image rebuilt from the strips, zeroed so that 1-bit pixels only need their set bits ORed
    // in.
    std::vector<std::uint8_t> page(drawn.size(), 0);
    const int pattern[] = {7, 1, 13};
    // band counts finished rows of tiles and picks the next row count from pattern. top is the
    // first row of the current band, and column is the first column of the current tile.
    int band = 0, top = 0, column = 0;
    TW_UINT16 result = TWRC_SUCCESS;
    // A5 at 75 dpi is 437 by 620 pixels, so each band has tiles of 100, 100, 100, 100 and 37
    // columns. Rows go 7, 1, 13 over and over: 29 rounds of 21 rows reach 609, then 7, 1 and a
    // clipped 3 reach 620, which makes 90 bands and 450 strips. The 10000 cap only stops a source
    // that never returns TWRC_XFERDONE.
    for (int strips = 0; result == TWRC_SUCCESS && strips < 10000; ++strips) {
        TW_IMAGEMEMXFER strip;
        result = Strip(buffer, &strip);
        ASSERT_TRUE(result == TWRC_SUCCESS || result == TWRC_XFERDONE) << "strip " << strips;
        const int columns = std::min(100, layout.width - column);
        // Row bytes round up to whole bytes, so a 37-column 1-bit tile takes 5 bytes. Everything
        // after that, up to BytesPerRow, is the padding checked below.
        const TW_UINT32 rowBytes = (static_cast<TW_UINT32>(columns) * bits + 7) / 8;
        ASSERT_EQ(strip.XOffset, TW_UINT32(column));
        ASSERT_EQ(strip.YOffset, TW_UINT32(top));
        ASSERT_EQ(strip.Columns, TW_UINT32(columns));
        // The band's count from pattern, but never past the bottom of the page.
        ASSERT_EQ(strip.Rows, TW_UINT32(std::min(pattern[band % 3], layout.height - top)));
        ASSERT_EQ(strip.BytesPerRow, rowBytes + 5);
        ASSERT_EQ(strip.BytesWritten, strip.BytesPerRow * strip.Rows);
        for (TW_UINT32 row = 0; row < strip.Rows; ++row) {
            // Strip rows lie BytesPerRow apart in the buffer and go to row top + row of the
            // rebuilt page, which is top-down like the drawn one.
            const std::uint8_t* from = buffer.data() + row * strip.BytesPerRow;
            std::uint8_t* to = page.data() + (top + row) * layout.stride;
            for (TW_UINT32 pad = rowBytes; pad < strip.BytesPerRow; ++pad) ASSERT_EQ(from[pad], 0);
            for (int x = 0; x < columns; ++x) {
                const int at = column + x;
                // 24-bit strips send R, G, B, while the drawn page keeps each pixel as B, G, R, so
                // the three bytes are reversed: page sample 0 comes from strip byte 2.
                if (bits == 24) {
                    for (int sample = 0; sample < 3; ++sample)
                        to[3 * at + sample] = from[3 * x + 2 - sample];
                } else if (bits == 8) {
                    to[at] = from[x];
                } else if (from[x / 8] & (0x80 >> (x % 8))) {
                    to[at / 8] = static_cast<std::uint8_t>(to[at / 8] | (0x80 >> (at % 8)));
                }
            }
        }
        column += columns;
        // A new band starts only after the band's last tile: column returns to 0, top moves down
        // by this strip's rows, and the pattern advances.
        if (column == layout.width) {
            column = 0;
            top += static_cast<int>(strip.Rows);
            ++band;
        }
    }
    // The loop stops at the first TWRC_XFERDONE, which has to come with the strip that completes
    // the bottom-right tile, so top then equals the height.
    ASSERT_EQ(result, TWRC_XFERDONE);
    EXPECT_EQ(top, layout.height);
    EXPECT_TRUE(page == drawn) << "the strips do not make up the page the device draws";
    TW_UINT16 count = 0;
    // Two images are still pending after this one, with no feeder setting changed.
    EXPECT_EQ(app.EndTransfer(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(count, 2);
}

// Six cases: the three pixel types, each with and without the page variable.
INSTANTIATE_TEST_SUITE_P(PixelTypes, StripShapes,
                         testing::Combine(testing::Values(TWPT_BW, TWPT_GRAY, TWPT_RGB),
                                          testing::Bool()));

// PAGORIN_SCANNER_PAGE's values: millimetres, and a resolution for both
// directions.
TEST(PageSize, ReadsMillimetresAndAResolution) {
    // Sizes come back in thousandths of an inch: 148 mm is 148 / 25.4 × 1000 ≈ 5826.8, read as
    // 5827. Without an @ part, the resolution reads as 0.
    struct Case {
        const char* text;
        bool reads;
        int widthMils, heightMils, dpi;
    };
    // The cases bracket the limits: 2540 mm (100000 thousandths) is read and 2541 is refused; 600
    // dpi is read and 601 is refused. A missing number, a leading @, a single number and a zero
    // side are all refused. 1 mm reads as 39.
    for (const Case& c :
         {Case{"841x1189@600", true, 33110, 46811, 600}, Case{"148x210", true, 5827, 8268, 0},
          Case{"2540x1@1", true, 100000, 39, 1}, Case{"2541x10", false, 0, 0, 0},
          Case{"210", false, 0, 0, 0}, Case{"10x10@601", false, 0, 0, 0},
          Case{"10x@300", false, 0, 0, 0}, Case{"@300x10", false, 0, 0, 0},
          Case{"0x10", false, 0, 0, 0}}) {
        // Outputs start at -1, so an output left unset cannot match; they are checked only when
        // the text reads.
        int width = -1, height = -1, dpi = -1;
        EXPECT_EQ(vscanner::ParsePageSize(c.text, &width, &height, &dpi), c.reads) << c.text;
        if (!c.reads) continue;
        EXPECT_EQ(width, c.widthMils) << c.text;
        EXPECT_EQ(height, c.heightMils) << c.text;
        EXPECT_EQ(dpi, c.dpi) << c.text;
    }
}

struct FaultRow {
    const char* name;
    const char* fault;
};

// gtest prints a parameter through a PrintTo it finds for its type, so failures show the case name
// instead of raw bytes.
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class FaultySource : public MemoryTransfers, public testing::WithParamInterface<FaultRow> {};

// Strips of 200 rows: four make the page of 620. Each fault shows as documented.
TEST_P(FaultySource, SendsTheStripsItIsMeantTo) {
    // A std::string copy, so the comparisons below compare text, not pointers.
    const std::string fault = GetParam().fault;
    // At 200 rows per strip, the 620-row gray page takes strips of 200, 200, 200 and 20. The first
    // strip is the same under every fault.
    Open({{VIRTUAL_SCANNER_ENV_MEMORYROWS, "200"},
          {VIRTUAL_SCANNER_ENV_MEMORYFAULT, GetParam().fault}},
         TWPT_GRAY);
    std::vector<std::uint8_t> buffer(256 * 1024);
    TW_IMAGEMEMXFER strip;
    ASSERT_EQ(Strip(buffer, &strip), TWRC_SUCCESS);
    EXPECT_EQ(strip.Rows, 200u);
    if (fault == "fail-mid-page") {
        // Braced initialisers run left to right, so the condition is read after the failing strip
        // call.
        const scanner_test::Result failed = {Strip(buffer, &strip), app.SourceCondition()};
        EXPECT_EQ(failed.returnCode, TWRC_FAILURE);
        EXPECT_EQ(failed.condition, TWCC_OPERATIONERROR);
    } else if (fault == "impossible-size") {
        // 200 rows of a 437-pixel gray page fit easily in the 256 KiB buffer, so a BytesWritten
        // past its size comes only from the fault.
        ASSERT_EQ(Strip(buffer, &strip), TWRC_SUCCESS);
        EXPECT_GT(strip.BytesWritten, buffer.size());
    } else if (fault == "zero-rows") {
        // A source returning zero rows never finishes the page; 100 calls show that it keeps doing
        // so.
        for (int call = 0; call < 100; ++call) {
            ASSERT_EQ(Strip(buffer, &strip), TWRC_SUCCESS);
            ASSERT_EQ(strip.Rows, 0u);
        }
    } else {
        // past-page keeps sending full 200-row strips, so the fourth ends at row 800 instead of
        // 620.
        ASSERT_EQ(Strip(buffer, &strip), TWRC_SUCCESS);
        ASSERT_EQ(Strip(buffer, &strip), TWRC_SUCCESS);
        ASSERT_EQ(Strip(buffer, &strip), TWRC_XFERDONE);
        EXPECT_GT(strip.YOffset + strip.Rows, 620u);  // A5 at 75 dpi is 620 rows
    }
    TW_UINT16 count = 0;
    EXPECT_EQ(app.EndTransfer(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(count, 2);
}

// The lambda turns each row's first field into the test's name.
INSTANTIATE_TEST_SUITE_P(Environment, FaultySource,
                         testing::Values(FaultRow{"PastPage", "past-page"},
                                         FaultRow{"ImpossibleSize", "impossible-size"},
                                         FaultRow{"ZeroRows", "zero-rows"},
                                         FaultRow{"FailMidPage", "fail-mid-page"}),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MemoryTransfers, ASourceThatRefusesNativeTransfersOffersMemoryAlone) {
    // With native transfers refused, a native request while images are pending is a sequence
    // error, while a memory strip still succeeds. After end, reset and disable, the mechanism
    // capability lists memory only and refuses native as a bad value.
    Open({{VIRTUAL_SCANNER_ENV_REFUSENATIVE, "1"}}, TWPT_GRAY);
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(app.NativeTransfer(&handle).condition, TWCC_SEQERROR);
    std::vector<std::uint8_t> buffer(64 * 1024);
    TW_IMAGEMEMXFER strip;
    EXPECT_EQ(Strip(buffer, &strip), TWRC_SUCCESS);
    TW_UINT16 count = 0;
    EXPECT_EQ(app.EndTransfer(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.ResetTransfers(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    const scanner_test::CapabilityAnswer mechanism = app.GetCapability(ICAP_XFERMECH);
    EXPECT_EQ(mechanism.items, std::vector<TW_UINT32>{TWSX_MEMORY});
    EXPECT_EQ(app.SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE).condition, TWCC_BADVALUE);
}

}  // namespace
