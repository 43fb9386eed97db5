// Compressed buffered memory transfers of the virtual scanner, through
// Wine's own Source Manager: ICAP_COMPRESSION's choices, what DAT_IMAGEINFO
// says of the next page, and the pieces that make its one stream.
#include "scanner/device/page_renderer.h"
#include "scanner/protocol/compressed_strips.h"
#include "tests/scanner/twain_application.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using scanner_test::Fix;
using scanner_test::TwainApplication;

struct CompressionRow {
    const char* name;
    TW_UINT16 pixelType;
    TW_UINT16 asked;  // ICAP_COMPRESSION
    TW_UINT16 sent;   // what the page comes as
};

// Lets googletest print a failing row by its name instead of dumping its bytes.
void PrintTo(const CompressionRow& row, std::ostream* out) {
    *out << row.name;
}

// Unlike OpenScanner, this fixture only holds the application; each test opens the manager and the
// scanner itself.
class CompressedTransfers : public testing::TestWithParam<CompressionRow> {
protected:
    TwainApplication app;
};

TEST_P(CompressedTransfers, SendThePageAsOneStreamInPieces) {
    const CompressionRow& row = GetParam();
    ASSERT_TRUE(app.ManagerOpen());
    ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
    // Checked in the power-on RGB state, before any pixel type is set.
    const scanner_test::CapabilityAnswer offered = app.GetCapability(ICAP_COMPRESSION);
    EXPECT_EQ(offered.conType, TWON_ENUMERATION);
    EXPECT_EQ(offered.items, (std::vector<TW_UINT32>{TWCP_NONE, TWCP_GROUP4, TWCP_JPEG}));
    ASSERT_EQ(app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, row.pixelType).returnCode, TWRC_SUCCESS);
    // 75 dpi on A5 keeps the page small, so the piece loop below stays short.
    ASSERT_EQ(app.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix(75)).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix(75)).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A5).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(ICAP_COMPRESSION, TWTY_UINT16, row.asked).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.Enable(false).returnCode, TWRC_SUCCESS);
    // MSG_XFERREADY means a page is waiting, so DAT_IMAGEINFO describes that page.
    ASSERT_EQ(app.WaitForNotice(), MSG_XFERREADY);

    TW_IMAGEINFO info{};
    ASSERT_EQ(app.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.Compression, row.sent);

    // The page the device draws for the first sheet, as the scanner codes it.
    vscanner::ScanSettings settings;
    // Maps the TWAIN pixel type onto the device's own enum. Only BW, GRAY and RGB occur in the
    // rows.
    settings.pixelType = row.pixelType == TWPT_BW     ? vscanner::PixelType::BlackWhite
                         : row.pixelType == TWPT_GRAY ? vscanner::PixelType::Gray
                                                      : vscanner::PixelType::Rgb;
    settings.xDpi = settings.yDpi = 75;
    // A5 in thousandths of an inch, the same sheet the scanner was set to.
    settings.paper = {5827, 8268};
    vscanner::DibLayout layout;
    ASSERT_TRUE(vscanner::LayoutPage(settings, &layout));
    std::vector<std::uint8_t> rows(layout.pixelBytes), expected;
    // Rebuilds the page from a default PageContent in top-down rows. The expected stream matches
    // only if that equals what the scanner draws for its first sheet.
    vscanner::RenderPage(layout, settings, vscanner::PageContent{}, vscanner::RowOrder::TopDown,
                         rows.data());
    // With no compression, no expected stream is built and no pieces are collected.
    if (row.sent != TWCP_NONE) {
        ASSERT_TRUE(vscanner::CompressPage(layout, rows.data(), row.sent, &expected));
    }

    // A buffer smaller than any stream here: several pieces.
    std::vector<std::uint8_t> buffer(3000), stream;
    TW_UINT16 answer = TWRC_SUCCESS;
    // Pieces are requested until the answer stops being TWRC_SUCCESS. TWRC_XFERDONE marks the last
    // piece.
    for (int piece = 0; answer == TWRC_SUCCESS; ++piece) {
        // Gives up after 10000 pieces instead of hanging on a source that never finishes.
        ASSERT_LT(piece, 10000);
        TW_IMAGEMEMXFER strip{};
        // The application owns the 3000 bytes and passes them by pointer.
        strip.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        strip.Memory.Length = static_cast<TW_UINT32>(buffer.size());
        strip.Memory.TheMem = buffer.data();
        answer = app.Source(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        ASSERT_TRUE(answer == TWRC_SUCCESS || answer == TWRC_XFERDONE);
        EXPECT_EQ(strip.Compression, row.sent);
        // Checked before copying, so the insert below never reads past the buffer.
        ASSERT_LE(strip.BytesWritten, buffer.size());
        if (row.sent == TWCP_NONE) continue;  // strips of rows, as memory_transfer_tests shows
        EXPECT_EQ(strip.Columns, static_cast<TW_UINT32>(layout.width));
        // Every compressed piece but the last reports zero rows; the last one reports the whole
        // page height.
        EXPECT_EQ(strip.Rows, answer == TWRC_XFERDONE ? TW_UINT32(layout.height) : 0u);
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + strip.BytesWritten);
    }
    if (row.sent != TWCP_NONE) {
        // The joined pieces must equal the whole page's stream, byte for byte.
        EXPECT_TRUE(stream == expected) << "not the page's stream";
    }
}

// The last two rows ask for a compression the pixel type cannot take and expect an uncompressed
// page.
INSTANTIATE_TEST_SUITE_P(
    Scanner, CompressedTransfers,
    testing::Values(CompressionRow{"GroupFourBlackAndWhite", TWPT_BW, TWCP_GROUP4, TWCP_GROUP4},
                    CompressionRow{"JpegGray", TWPT_GRAY, TWCP_JPEG, TWCP_JPEG},
                    CompressionRow{"JpegColour", TWPT_RGB, TWCP_JPEG, TWCP_JPEG},
                    // A compression that does not suit the pixel type: none.
                    CompressionRow{"JpegBlackAndWhite", TWPT_BW, TWCP_JPEG, TWCP_NONE},
                    CompressionRow{"GroupFourColour", TWPT_RGB, TWCP_GROUP4, TWCP_NONE}),
    [](const testing::TestParamInfo<CompressionRow>& info) {
        return std::string(info.param.name);
    });

}  // namespace
