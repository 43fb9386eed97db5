// Enabling without the user interface and native transfers, through Wine's
// own Source Manager: what the pages are, how a batch ends, and each fault.
#include "scanner/device/page_renderer.h"
#include "tests/scanner/twain_application.h"
#include "virtual_scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using scanner_test::Dib;
using scanner_test::Fix;
using scanner_test::TransferRecord;
using scanner_test::TwainApplication;
using vscanner::PageContent;
using vscanner::Side;

// A TWAIN paper code with the size the device draws, in thousandths of an inch. A4's 210 by 297 mm
// gives 8268 by 11693, and US Letter's 8.5 by 11 inches gives 8500 by 11000.
struct Paper {
    TW_UINT16 code;
    vscanner::PaperSize size;
};
constexpr Paper kA4 = {TWSS_A4, {8268, 11693}};
constexpr Paper kA5 = {TWSS_A5, {5827, 8268}};
constexpr Paper kLetter = {TWSS_USLETTER, {8500, 11000}};
constexpr Paper kLegal = {TWSS_USLEGAL, {8500, 14000}};

// Any pixel type other than TWPT_BW and TWPT_GRAY maps to Rgb.
vscanner::PixelType DevicePixelType(TW_UINT16 pixelType) {
    return pixelType == TWPT_BW     ? vscanner::PixelType::BlackWhite
           : pixelType == TWPT_GRAY ? vscanner::PixelType::Gray
                                    : vscanner::PixelType::Rgb;
}

// The defaults describe a three-sheet, one-sided gray A5 batch at 75 dpi.
struct ScanSetup {
    TW_UINT16 pixelType = TWPT_GRAY;
    int dpi = 75;
    Paper paper = kA5;
    int sheets = 3;
    bool duplex = false;
};

// The bitmap the device draws for one side at the setup's settings: what the
// source must hand over, byte for byte.
std::vector<std::uint8_t> ExpectedDib(const ScanSetup& setup, const PageContent& content,
                                      vscanner::RowOrder order = vscanner::RowOrder::BottomUp) {
    vscanner::ScanSettings settings;
    settings.pixelType = DevicePixelType(setup.pixelType);
    settings.xDpi = settings.yDpi = setup.dpi;
    settings.paper = setup.paper.size;
    vscanner::DibLayout layout;
    EXPECT_TRUE(vscanner::LayoutPage(settings, &layout));
    std::vector<std::uint8_t> dib(layout.totalBytes);
    vscanner::WriteDibHeader(layout, order, dib.data());
    vscanner::RenderPage(layout, settings, content, order, dib.data() + layout.headerBytes);
    return dib;
}

// The transferred block may be larger than the bitmap, so only the expected bytes are compared. A
// shorter block fails before memcmp could read past it.
bool SamePage(const Dib& image, const std::vector<std::uint8_t>& expected) {
    return image.bytes.size() >= expected.size() &&
           std::memcmp(image.bytes.data(), expected.data(), expected.size()) == 0;
}

class Transfers : public testing::Test {
protected:
    // Every test starts with the Source Manager and the scanner open, state 4, where settings can
    // still change.
    void SetUp() override {
        ASSERT_TRUE(app.ManagerOpen());
        ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
    }

    void Configure(const ScanSetup& setup) {
        // Kept so ExpectedDib draws pages at the same settings the source was given.
        setup_ = setup;
        ASSERT_EQ(app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, setup.pixelType).returnCode,
                  TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix(setup.dpi)).returnCode,
                  TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix(setup.dpi)).returnCode,
                  TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, setup.paper.code).returnCode,
                  TWRC_SUCCESS);
        // Sheets loaded in the virtual feeder for the next batch.
        ASSERT_EQ(
            app.SetOneValue(VSCAP_FEEDERSHEETS, TWTY_UINT16, static_cast<TW_UINT32>(setup.sheets))
                .returnCode,
            TWRC_SUCCESS);
        ASSERT_EQ(app.SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, setup.duplex ? 1 : 0).returnCode,
                  TWRC_SUCCESS);
    }

    // MSG_ENABLEDS without the user interface, and the notice that follows.
    void EnableAndWaitForImages() {
        // The first notice must be MSG_XFERREADY; the test then sits in state 6 with images
        // pending.
        ASSERT_EQ(app.Enable(false).returnCode, TWRC_SUCCESS);
        ASSERT_EQ(app.WaitForNotice(), MSG_XFERREADY);
    }

    TwainApplication app;
    ScanSetup setup_;
};

// Expected header values: width and height in pixels, bits per pixel and palette entries.
struct SettingsRow {
    const char* name;
    ScanSetup setup;
    int width, height, bitsPerPixel, colours;
};

class PagesAtSettings : public Transfers, public testing::WithParamInterface<SettingsRow> {};

// Width and height are the paper in inches times dpi, rounded. A4 at 150 dpi is 1240.2 by 1753.95,
// which gives 1240 by 1754.
TEST_P(PagesAtSettings, AreDeviceIndependentBitmapsOfThePaperAtTheResolution) {
    const SettingsRow& row = GetParam();
    Configure(row.setup);
    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].returnCode, TWRC_XFERDONE);
    EXPECT_EQ(records[0].countAfterEnd, 0);

    const BITMAPINFOHEADER& header = records[0].image.header;
    EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header.biWidth, row.width);
    EXPECT_EQ(header.biHeight, row.height);  // positive: bottom-up rows
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, row.bitsPerPixel);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(header.biClrUsed, static_cast<DWORD>(row.colours));
    // Pixels per metre is dpi over 0.0254, rounded: 75 dpi gives 2952.76, stored as 2953.
    EXPECT_EQ(header.biXPelsPerMeter, std::lround(row.setup.dpi / 0.0254));
    EXPECT_EQ(header.biYPelsPerMeter, header.biXPelsPerMeter);
    // DIB rows are padded to whole 4-byte words: 437 one-bit pixels round up to 448 bits, which is
    // 56 bytes.
    const std::size_t stride =
        (static_cast<std::size_t>(row.width) * row.bitsPerPixel + 31) / 32 * 4;
    EXPECT_EQ(header.biSizeImage, stride * row.height);
    // The 40-byte header, then 4 bytes per palette entry (none for 24-bit), then the pixel rows.
    EXPECT_GE(records[0].image.bytes.size(), 40 + 4 * row.colours + stride * row.height);
    // As the tests use it, PageContent gives the sheet, the side and the image's place in the
    // batch.
    EXPECT_TRUE(SamePage(records[0].image, ExpectedDib(row.setup, {1, Side::Front, 1})));
    EXPECT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
}

// Each pixel type, four paper codes and resolutions from 75 to 600 dpi; bw_600_legal, at 5100 by
// 8400 pixels, is the largest.
INSTANTIATE_TEST_SUITE_P(
    Settings, PagesAtSettings,
    testing::Values(SettingsRow{"bw_75_a5", {TWPT_BW, 75, kA5, 1}, 437, 620, 1, 2},
                    SettingsRow{"gray_100_letter", {TWPT_GRAY, 100, kLetter, 1}, 850, 1100, 8, 256},
                    SettingsRow{"rgb_150_a4", {TWPT_RGB, 150, kA4, 1}, 1240, 1754, 24, 0},
                    SettingsRow{"gray_300_legal", {TWPT_GRAY, 300, kLegal, 1}, 2550, 4200, 8, 256},
                    SettingsRow{"bw_600_legal", {TWPT_BW, 600, kLegal, 1}, 5100, 8400, 1, 2}),
    [](const testing::TestParamInfo<SettingsRow>& info) { return std::string(info.param.name); });

// Three sheets give three images, and each ends with one fewer pending, from 2 down to 0. Image i
// is sheet i + 1 in place i + 1.
TEST_F(Transfers, SimplexBatchHandsOverEverySheetInOrder) {
    Configure({TWPT_GRAY, 75, kA5, 3, false});
    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        EXPECT_EQ(records[i].returnCode, TWRC_XFERDONE);
        EXPECT_EQ(records[i].endReturnCode, TWRC_SUCCESS);
        EXPECT_EQ(records[i].countAfterEnd, 2 - i);
        EXPECT_TRUE(SamePage(records[i].image, ExpectedDib(setup_, {i + 1, Side::Front, i + 1})));
    }
    // Different sheets must draw different pages, or the order check above would prove nothing.
    EXPECT_NE(records[0].image.bytes, records[1].image.bytes);
    EXPECT_NE(records[1].image.bytes, records[2].image.bytes);
    EXPECT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    // The batch used up the feeder, so it reports no sheets and not loaded.
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 0u);
    EXPECT_EQ(app.Current(CAP_FEEDERLOADED), 0u);
}

TEST_F(Transfers, DuplexBatchHandsOverFrontThenBackOfEachSheet) {
    Configure({TWPT_BW, 75, kA5, 2, true});
    EnableAndWaitForImages();
    TW_PENDINGXFERS pending = {};
    ASSERT_EQ(app.Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    // Duplex gives two images per sheet, front before back, so two sheets make four pending
    // transfers.
    EXPECT_EQ(pending.Count, 4);
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 4u);
    const PageContent sides[] = {
        {1, Side::Front, 1}, {1, Side::Back, 2}, {2, Side::Front, 3}, {2, Side::Back, 4}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        EXPECT_EQ(records[i].returnCode, TWRC_XFERDONE);
        EXPECT_EQ(records[i].countAfterEnd, 3 - i);
        EXPECT_TRUE(SamePage(records[i].image, ExpectedDib(setup_, sides[i])));
    }
    EXPECT_NE(records[0].image.bytes, records[1].image.bytes);
}

TEST_F(Transfers, LastPageFirstFeedsTheStackFromTheBottom) {
    Configure({TWPT_GRAY, 75, kA5, 3, false});
    // The third sheet comes out as image 1 and the first as image 3.
    ASSERT_EQ(app.SetOneValue(CAP_FEEDERORDER, TWTY_UINT16, 1).returnCode,
              TWRC_SUCCESS);  // TWFO_LASTPAGEFIRST
    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(SamePage(records[0].image, ExpectedDib(setup_, {3, Side::Front, 1})));
    EXPECT_TRUE(SamePage(records[2].image, ExpectedDib(setup_, {1, Side::Front, 3})));
}

TEST_F(Transfers, TransferCountLimitsTheBatchAndTheRestStaysInTheFeeder) {
    Configure({TWPT_GRAY, 75, kA5, 3, false});
    ASSERT_EQ(app.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 2).returnCode, TWRC_SUCCESS);
    EnableAndWaitForImages();
    EXPECT_EQ(app.TransferAll().size(), 2u);
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    // Two of the three sheets transferred, so one stays in the feeder after Disable.
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 1u);
}

TEST_F(Transfers, ResetEndsTheBatchEarlyAndTheNextBatchGoesOn) {
    Configure({TWPT_GRAY, 75, kA5, 3, false});
    EnableAndWaitForImages();
    TW_HANDLE handle = nullptr;
    // The native transfer hands the application a global memory block, which the application frees
    // itself.
    ASSERT_EQ(app.NativeTransfer(&handle).returnCode, TWRC_XFERDONE);
    GlobalFree(static_cast<HGLOBAL>(handle));
    TW_UINT16 count = 0;
    ASSERT_EQ(app.EndTransfer(&count).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(count, 2);
    // Reset drops the two remaining images; after Disable, both sheets are still in the feeder.
    ASSERT_EQ(app.ResetTransfers(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 2u);

    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 2u);
    // The next batch begins with sheet 2, now as image 1.
    EXPECT_TRUE(SamePage(records[0].image, ExpectedDib(setup_, {2, Side::Front, 1})));
}

TEST_F(Transfers, ImageInfoDescribesTheImageAboutToCome) {
    Configure({TWPT_RGB, 100, kLetter, 1, false});
    EnableAndWaitForImages();
    // Laid out field for field like TW_IMAGEINFO so the source can fill it. BitsPerSample holds up
    // to eight samples; index 2 is RGB's third.
    struct {
        TW_FIX32 XResolution, YResolution;
        TW_INT32 ImageWidth, ImageLength;
        TW_INT16 SamplesPerPixel, BitsPerSample[8], BitsPerPixel;
        TW_BOOL Planar;
        TW_INT16 PixelType;
        TW_UINT16 Compression;
    } info = {};
    ASSERT_EQ(app.Source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.XResolution.Whole, 100);
    EXPECT_EQ(info.ImageWidth, 850);
    EXPECT_EQ(info.ImageLength, 1100);
    EXPECT_EQ(info.SamplesPerPixel, 3);
    EXPECT_EQ(info.BitsPerSample[2], 8);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.PixelType, TWPT_RGB);
}

TEST_F(Transfers, EmptyFeederRefusesToEnableWithNoMedia) {
    // With no sheet, the feeder reads not loaded, enabling is refused, and no transfer notice
    // follows.
    Configure({TWPT_GRAY, 75, kA5, 0, false});
    EXPECT_EQ(app.Current(CAP_FEEDERLOADED), 0u);
    const auto result = app.Enable(false);
    EXPECT_EQ(result.returnCode, TWRC_FAILURE);
    EXPECT_EQ(result.condition, 29);  // TWCC_NOMEDIA
    EXPECT_EQ(app.WaitForNotice(300), MSG_NULL);
    // Still in state 4: settings can be changed.
    EXPECT_EQ(app.SetOneValue(VSCAP_FEEDERSHEETS, TWTY_UINT16, 1).returnCode, TWRC_SUCCESS);
}

TEST_F(Transfers, PaperJamFailsThatTransferEndsTheBatchAndKeepsTheSheetsBehind) {
    Configure({TWPT_GRAY, 75, kA5, 4, false});
    // The jam strikes the second of four images. The first is done with three pending; the jammed
    // one fails and leaves none, which ends the batch.
    ASSERT_EQ(app.SetOneValue(VSCAP_JAMATIMAGE, TWTY_UINT16, 2).returnCode, TWRC_SUCCESS);
    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].returnCode, TWRC_XFERDONE);
    EXPECT_EQ(records[0].countAfterEnd, 3);
    EXPECT_EQ(records[1].returnCode, TWRC_FAILURE);
    EXPECT_EQ(records[1].condition, TWCC_PAPERJAM);
    EXPECT_EQ(records[1].countAfterEnd, 0);
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(VSCAP_JAMATIMAGE), 0u);  // struck once
    // Two sheets were used, the one scanned and the one that jammed, so sheets 3 and 4 remain and
    // the feeder still reads loaded.
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 2u);
    EXPECT_EQ(app.Current(CAP_FEEDERLOADED), 1u);
}

TEST_F(Transfers, CancelledTransferGivesNoImageAndTheBatchGoesOn) {
    Configure({TWPT_GRAY, 75, kA5, 3, false});
    // Cancel strikes the second image: it returns TWRC_CANCEL, its end still succeeds with one
    // image left, and the third image is sheet 3 in third place.
    ASSERT_EQ(app.SetOneValue(VSCAP_CANCELATIMAGE, TWTY_UINT16, 2).returnCode, TWRC_SUCCESS);
    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].returnCode, TWRC_XFERDONE);
    EXPECT_EQ(records[1].returnCode, TWRC_CANCEL);
    EXPECT_EQ(records[1].endReturnCode, TWRC_SUCCESS);
    EXPECT_EQ(records[1].countAfterEnd, 1);
    EXPECT_EQ(records[2].returnCode, TWRC_XFERDONE);
    EXPECT_TRUE(SamePage(records[2].image, ExpectedDib(setup_, {3, Side::Front, 3})));
}

TEST_F(Transfers, FailedTransferGivesNoImageAndTheBatchGoesOn) {
    Configure({TWPT_GRAY, 75, kA5, 3, false});
    // Like cancel, but the second transfer fails with an operation error. The batch goes on, and
    // the setting clears after one use.
    ASSERT_EQ(app.SetOneValue(VSCAP_FAILATIMAGE, TWTY_UINT16, 2).returnCode, TWRC_SUCCESS);
    EnableAndWaitForImages();
    const auto records = app.TransferAll();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].returnCode, TWRC_XFERDONE);
    EXPECT_EQ(records[1].returnCode, TWRC_FAILURE);
    EXPECT_EQ(records[1].condition, TWCC_OPERATIONERROR);
    EXPECT_EQ(records[1].endReturnCode, TWRC_SUCCESS);
    EXPECT_EQ(records[1].countAfterEnd, 1);
    EXPECT_EQ(records[2].returnCode, TWRC_XFERDONE);
    EXPECT_TRUE(SamePage(records[2].image, ExpectedDib(setup_, {3, Side::Front, 3})));
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(VSCAP_FAILATIMAGE), 0u);  // struck once
}

TEST_F(Transfers, EndTransferThatNeverReachesZeroFailsUntilTheApplicationResets) {
    Configure({TWPT_GRAY, 75, kA5, 2, false});
    // With two sheets, End Transfer reports 1 after the first image and fails with 1 after the
    // second, so the count never reaches 0. TransferAll(4) stops after four records.
    ASSERT_EQ(app.SetOneValue(VSCAP_ENDXFERNEVERZERO, TWTY_BOOL, 1).returnCode, TWRC_SUCCESS);
    EnableAndWaitForImages();
    const auto records = app.TransferAll(4);
    ASSERT_EQ(records.size(), 4u);  // Count never reached 0
    EXPECT_EQ(records[0].returnCode, TWRC_XFERDONE);
    EXPECT_EQ(records[0].endReturnCode, TWRC_SUCCESS);
    EXPECT_EQ(records[0].countAfterEnd, 1);
    EXPECT_EQ(records[1].returnCode, TWRC_XFERDONE);
    EXPECT_EQ(records[1].endReturnCode, TWRC_FAILURE);
    EXPECT_EQ(records[1].countAfterEnd, 1);
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(records[i].returnCode, TWRC_FAILURE);
        EXPECT_EQ(records[i].condition, 29);  // TWCC_NOMEDIA: there is no further sheet
        EXPECT_EQ(records[i].endReturnCode, TWRC_FAILURE);
        EXPECT_EQ(records[i].countAfterEnd, 1);
    }
    // While images still appear pending, Disable is a sequence error; only a reset, which sets the
    // count to 0, lets it succeed.
    const auto early = app.Disable();
    EXPECT_EQ(early.returnCode, TWRC_FAILURE);
    EXPECT_EQ(early.condition, TWCC_SEQERROR);
    TW_UINT16 count = 1;
    ASSERT_EQ(app.ResetTransfers(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
}

TEST_F(Transfers, BitmapHandleMisbehaviourHandsOverADibSection) {
    Configure({TWPT_RGB, 75, kA5, 1, false});
    // With this setting, the native transfer hands over an HBITMAP instead of a global memory
    // block.
    ASSERT_EQ(app.SetOneValue(VSCAP_NATIVEASBITMAP, TWTY_BOOL, 1).returnCode, TWRC_SUCCESS);
    EnableAndWaitForImages();
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(app.NativeTransfer(&handle).returnCode, TWRC_XFERDONE);
    HBITMAP bitmap = static_cast<HBITMAP>(handle);
    ASSERT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
    DIBSECTION section = {};
    // GetObjectW fills a whole DIBSECTION only for a DIB section, so the size it returns shows
    // what kind of bitmap this is.
    ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBmih.biWidth, 437);
    EXPECT_EQ(section.dsBm.bmHeight, 620);
    EXPECT_EQ(std::abs(section.dsBmih.biHeight), 620);  // the rows are top-down, as compared below
    EXPECT_EQ(section.dsBmih.biBitCount, 24);
    const auto expected = ExpectedDib(setup_, {1, Side::Front, 1}, vscanner::RowOrder::TopDown);
    ASSERT_NE(section.dsBm.bmBits, nullptr);
    // The section's bits are pixels only, so the 40-byte header of the expected DIB is skipped; a
    // 24-bit DIB has no palette after it.
    EXPECT_EQ(std::memcmp(section.dsBm.bmBits, expected.data() + 40, expected.size() - 40), 0);
    // The application owns the bitmap and deletes it.
    EXPECT_TRUE(DeleteObject(bitmap));
    TW_UINT16 count = 1;
    EXPECT_EQ(app.EndTransfer(&count).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST_F(Transfers, OperationsOutOfTurnAreSequenceErrors) {
    Configure({TWPT_GRAY, 75, kA5, 2, false});
    TW_HANDLE handle = nullptr;
    TW_UINT16 count = 0;
    // In state 4, before enabling, transfer, end and disable are all out of turn, and event
    // processing fails.
    EXPECT_EQ(app.NativeTransfer(&handle).condition, TWCC_SEQERROR);  // state 4
    EXPECT_EQ(app.EndTransfer(&count).condition, TWCC_SEQERROR);
    EXPECT_EQ(app.Disable().condition, TWCC_SEQERROR);
    MSG message = {};
    TW_EVENT event = {&message, MSG_NULL};
    EXPECT_EQ(app.Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_FAILURE);

    EnableAndWaitForImages();
    EXPECT_EQ(app.Disable().condition, TWCC_SEQERROR);  // state 6: images pending
    // One transfer moves to state 7, where a second transfer, a reset and enabling the UI alone
    // are all out of turn until End Transfer.
    ASSERT_EQ(app.NativeTransfer(&handle).returnCode, TWRC_XFERDONE);
    GlobalFree(static_cast<HGLOBAL>(handle));
    TW_HANDLE second = nullptr;
    EXPECT_EQ(app.NativeTransfer(&second).condition,
              TWCC_SEQERROR);  // state 7: end the first one first
    EXPECT_EQ(app.ResetTransfers(&count).condition, TWCC_SEQERROR);
    EXPECT_EQ(app.EnableUiOnly().condition, TWCC_SEQERROR);
}

TEST_F(Transfers, ClosingInTheMiddleOfABatchIsClean) {
    Configure({TWPT_GRAY, 75, kA5, 2, false});
    EnableAndWaitForImages();
    // Closing with images pending succeeds. Reopening puts the feeder back at 3 sheets, not the 2
    // configured, and a full batch of 3 follows.
    EXPECT_EQ(app.CloseScanner(), TWRC_SUCCESS);
    ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 3u);
    EnableAndWaitForImages();
    EXPECT_EQ(app.TransferAll().size(), 3u);
}

}  // namespace
