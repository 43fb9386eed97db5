// Buffered memory transfers (ScnSetTransferMode) end to end: the virtual
// scanner cuts its pages into strips as its environment asks (odd row
// counts, tiles at column offsets, padded rows, a buffer of one row), and
// every file the library writes from them must be the file a native scan of
// the same page gives, byte for byte; faulty strips bring one failure
// callback each while the batch goes on.
#include <windows.h>

#include <psapi.h>

#include <string>
#include <utility>
#include <vector>

#include "imvara.h"
#include "tests/endtoend/scan_fixture.h"

namespace endtoend {
namespace {

using Environment = std::vector<std::pair<const char*, const char*>>;

// The scanner reads its environment at every open: each test reopens it
// with the variables it needs and clears them again at the end.
class MemoryScan : public ScanTest {
protected:
    void Reopen(const Environment& environment) {
        ClearEnvironment();
        for (const auto& [name, value] : environment) {
            SetEnvironmentVariableA(name, value);
            set_.push_back(name);
        }
        host.CloseScanner();
        handle = host.OpenScanner();
        ASSERT_NE(handle, nullptr);
        control = std::make_unique<ScannerControl>(handle);
        handle->showUI = 0;
        handle->showIndicators = 0;
        ASSERT_EQ(SetFix(ICAP_XRESOLUTION, Fix(75)), TWRC_SUCCESS);
        ASSERT_EQ(SetFix(ICAP_YRESOLUTION, Fix(75)), TWRC_SUCCESS);
        ASSERT_EQ(SetWord(ICAP_SUPPORTEDSIZES, TWSS_A5), TWRC_SUCCESS);
    }
    void TearDown() override { ClearEnvironment(); }
    void ClearEnvironment() {
        for (const char* name : set_) SetEnvironmentVariableA(name, nullptr);
        set_.clear();
    }

    // One batch in a mode, into `pattern`; the number of transfers.
    int Scan(TW_UINT32 mode, int pixelType, bool duplex, int sheets, const std::wstring& pattern,
             const AcquireOptions& options) {
        EXPECT_EQ(ScnSetTransferMode(handle, mode), TWRC_SUCCESS);
        Configure(pixelType, duplex, sheets);
        const int transfers = host.Acquire(Path(pattern), options);
        EXPECT_FALSE(host.TimedOut());
        return transfers;
    }

private:
    std::vector<const char*> set_;
};

struct StripRow {
    const char* name;
    Environment environment;
};

void PrintTo(const StripRow& row, std::ostream* out) {
    *out << row.name;
}

// The strips of every kind, each pixel type: the BMP holds exactly the page
// the scanner drew.
class StripPatterns : public MemoryScan, public testing::WithParamInterface<StripRow> {};

TEST_P(StripPatterns, GiveThePageTheScannerDrew) {
    // The scanner refuses native transfers: every page must come in strips.
    Environment environment = GetParam().environment;
    environment.emplace_back("PAGORIN_SCANNER_REFUSE_NATIVE", "1");
    Reopen(environment);
    for (int pixelType : {TWPT_BW, TWPT_GRAY, TWPT_RGB}) {
        SCOPED_TRACE(testing::Message() << "pixel type " << pixelType);
        host.Forget();
        const std::wstring name = L"type" + std::to_wstring(pixelType) + L"-#.bmp";
        ASSERT_EQ(Scan(ScnTransferMemory, pixelType, false, 2, name, {ScnSaveFromOne}), 2);
        ASSERT_EQ(host.Saved().size(), 2u);
        EXPECT_TRUE(host.Failed().empty());
        for (int sheet = 1; sheet <= 2; ++sheet) {
            ExpectedPage page;
            page.pixelType = pixelType;
            page.pageNumber = page.imageNumber = sheet;
            EXPECT_TRUE(BmpHoldsPage(File(L"type" + std::to_wstring(pixelType) + L"-" +
                                          std::to_wstring(sheet) + L".bmp"),
                                     page));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, StripPatterns,
    testing::Values(StripRow{"AsManyRowsAsTheBufferTakes", {}},
                    StripRow{"OddRowCountsAndPaddedRows",
                             {{"PAGORIN_SCANNER_MEMORY_ROWS", "7,1,13"},
                              {"PAGORIN_SCANNER_MEMORY_PADDING", "5"}}},
                    StripRow{"TilesAtColumnOffsets",
                             {{"PAGORIN_SCANNER_MEMORY_TILE", "100"},
                              {"PAGORIN_SCANNER_MEMORY_ROWS", "3,50"},
                              {"PAGORIN_SCANNER_MEMORY_PADDING", "3"}}},
                    StripRow{"ABufferOfOneRow", {{"PAGORIN_SCANNER_MEMORY_BUFFER", "16"}}},
                    StripRow{"VanillaBlackAndWhiteAndPaletteGray",
                             {{"PAGORIN_SCANNER_PIXEL_FLAVOR", "1"},
                              {"PAGORIN_SCANNER_MEMORY_PALETTE", "1"}}}),
    [](const testing::TestParamInfo<StripRow>& info) { return std::string(info.param.name); });

// Every format, every pixel type (gray also as palette pages, black and
// white in both flavours), the save modes with duplex sides: a memory scan
// in odd tiled strips writes the same bytes as a native scan.
struct SameFileRow {
    const char* name;
    int fileFormat;
    const wchar_t* extension;
    int saveMode;
    bool duplex;
};

void PrintTo(const SameFileRow& row, std::ostream* out) {
    *out << row.name;
}

class SameFiles : public MemoryScan, public testing::WithParamInterface<SameFileRow> {};

TEST_P(SameFiles, AsANativeScan) {
    const SameFileRow& row = GetParam();
    for (int pixelType : {TWPT_BW, TWPT_GRAY, TWPT_RGB}) {
        SCOPED_TRACE(testing::Message() << "pixel type " << pixelType);
        std::vector<std::wstring> files[2];
        for (TW_UINT32 mode : {ScnTransferNative, ScnTransferMemory}) {
            // Memory mode with a scanner that refuses native transfers, so
            // that the strips alone can have made the files.
            if (mode == ScnTransferNative) {
                Reopen({});
            } else {
                // The scanner draws the same A5 page a few rows at a time,
                // black and white with 0 for white, gray as palette pages.
                Reopen({{"PAGORIN_SCANNER_REFUSE_NATIVE", "1"},
                        {"PAGORIN_SCANNER_PAGE", "148x210"},
                        {"PAGORIN_SCANNER_PIXEL_FLAVOR", "1"},
                        {"PAGORIN_SCANNER_MEMORY_PALETTE", "1"},
                        {"PAGORIN_SCANNER_MEMORY_TILE", "64"},
                        {"PAGORIN_SCANNER_MEMORY_ROWS", "9,2"},
                        {"PAGORIN_SCANNER_MEMORY_PADDING", "2"}});
            }
            host.Forget();
            const std::wstring pattern = L"m" + std::to_wstring(mode) + L"t" +
                                         std::to_wstring(pixelType) + L"-#" + row.extension;
            const int images = row.duplex ? 4 : 2;
            ASSERT_EQ(Scan(mode, pixelType, row.duplex, 2, pattern, {row.saveMode, row.fileFormat}),
                      images);
            ASSERT_EQ(host.Saved().size(), std::size_t(images)) << "mode " << mode;
            for (const SavedImage& saved : host.Saved())
                files[mode].push_back(Utf8ToWide(saved.fileName));
        }
        ASSERT_EQ(files[0].size(), files[1].size());
        for (std::size_t i = 0; i < files[0].size(); ++i) {
            const std::string native = FileBytes(files[0][i]);
            ASSERT_FALSE(native.empty());
            EXPECT_TRUE(native == FileBytes(files[1][i]))
                << WideToUtf8(files[1][i]) << " differs from " << WideToUtf8(files[0][i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SameFiles,
    testing::Values(SameFileRow{"Bmp", 1, L".bmp", ScnSaveFromOne, false},
                    SameFileRow{"Png", 2, L".png", ScnSaveFromOne, false},
                    SameFileRow{"Jpeg", 3, L".jpg", ScnSaveFromOne, false},
                    SameFileRow{"Tiff", 4, L".tif", ScnSaveFromOne, false},
                    SameFileRow{"TiffGroup4Lzw", 5, L".tif", ScnSaveFromOne, false},
                    SameFileRow{"TiffLzw", 6, L".tif", ScnSaveFromOne, false},
                    SameFileRow{"TiffDeflate", 7, L".tif", ScnSaveFromOne, false},
                    SameFileRow{"TiffJpeg", 8, L".tif", ScnSaveFromOne, false},
                    SameFileRow{"PdfJpeg", 9, L".pdf", ScnSaveFromOne, false},
                    SameFileRow{"PdfFlate", 10, L".pdf", ScnSaveFromOne, false},
                    SameFileRow{"TiffAppendedDuplex", 6, L".tif", ScnSaveAppend, true},
                    SameFileRow{"PdfInsertedDuplex", 9, L".pdf", ScnSaveMultiPage, true}),
    [](const testing::TestParamInfo<SameFileRow>& info) { return std::string(info.param.name); });

// A source that sends faulty strips for the second image: that image brings
// the failure callback with its reason, no file and nothing left behind,
// and the first and third pages are saved.
struct FaultRow {
    const char* name;
    const char* fault;
    TW_UINT32 reason;
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class FaultyStrips : public MemoryScan, public testing::WithParamInterface<FaultRow> {};

TEST_P(FaultyStrips, FailThatPageAndTheBatchGoesOn) {
    const FaultRow& row = GetParam();
    Reopen({{"PAGORIN_SCANNER_MEMORY_FAULT", row.fault}, {"PAGORIN_SCANNER_MEMORY_ROWS", "40"}});
    const Holdings before = CurrentHoldings(handle);
    EXPECT_EQ(Scan(ScnTransferMemory, TWPT_RGB, false, 3, L"page#.bmp", {ScnSaveFromOne}), 3);
    ASSERT_EQ(host.Failed().size(), 1u);
    EXPECT_EQ(host.Failed()[0].reserved, row.reason);
    EXPECT_EQ(host.Failed()[0].imageNumber, 1u);
    EXPECT_EQ(host.Failed()[0].fileName, WideToUtf8(File(L"page2.bmp")));
    ASSERT_EQ(host.Saved().size(), 2u);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"page1.bmp", L"page3.bmp"}));
    ExpectedPage third;
    third.pageNumber = third.imageNumber = 3;
    EXPECT_TRUE(BmpHoldsPage(File(L"page3.bmp"), third));
    EXPECT_EQ(CurrentHoldings(handle), before);

    // Into one document, which takes pages as they come: the faulty page
    // adds nothing to it.
    host.Forget();
    Reopen({{"PAGORIN_SCANNER_MEMORY_FAULT", row.fault}, {"PAGORIN_SCANNER_MEMORY_ROWS", "40"}});
    EXPECT_EQ(Scan(ScnTransferMemory, TWPT_RGB, false, 3, L"doc.pdf", {ScnSaveAppend, 10}), 3);
    ASSERT_EQ(host.Failed().size(), 1u);
    EXPECT_EQ(host.Failed()[0].reserved, row.reason);
    EXPECT_EQ(host.Failed()[0].imageNumber, 1u);
    EXPECT_EQ(host.Saved().size(), 2u);
    ImvFileInfo info{};
    ASSERT_EQ(ImvInspectFile(File(L"doc.pdf").c_str(), &info), ImvOk);
    EXPECT_EQ(info.imageCount, 2);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"doc.pdf", L"page1.bmp", L"page3.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, FaultyStrips,
    testing::Values(FaultRow{"StripPastThePage", "past-page:2", ScnFailBadImage},
                    FaultRow{"MoreBytesThanTheBuffer", "impossible-size:2", ScnFailBadImage},
                    FaultRow{"ZeroRowStripsForEver", "zero-rows:2", ScnFailBadImage},
                    FaultRow{"FailsMidPage", "fail-mid-page:2", ScnFailTransfer}),
    [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// A source that ends its page early (the last strip at half the announced
// rows, in tiles): the page is saved at its announced size, the rows that
// came as the scanner drew them and the rows that never came white.
TEST_F(MemoryScan, APageThatEndsEarlyIsWhiteWhereNothingCame) {
    Reopen({{"PAGORIN_SCANNER_MEMORY_FAULT", "short-page"},
            {"PAGORIN_SCANNER_MEMORY_ROWS", "10"},
            {"PAGORIN_SCANNER_MEMORY_TILE", "150"}});
    for (int pixelType : {TWPT_BW, TWPT_GRAY, TWPT_RGB}) {
        SCOPED_TRACE(testing::Message() << "pixel type " << pixelType);
        host.Forget();
        const std::wstring name = L"short" + std::to_wstring(pixelType) + L".bmp";
        ASSERT_EQ(Scan(ScnTransferMemory, pixelType, false, 1, name, {ScnSaveFromOne}), 1);
        ASSERT_EQ(host.Saved().size(), 1u);
        const BmpImage file = ReadBmp(File(name));
        ASSERT_TRUE(file.valid) << file.problem;
        ExpectedPage page;
        page.pixelType = pixelType;
        const BmpImage drawn = RenderExpected(page);
        ASSERT_EQ(file.width, drawn.width);
        ASSERT_EQ(file.height, drawn.height);
        const int came = (kPageHeight / 2 + 9) / 10 * 10;  // whole strips of 10 rows
        int differing = 0, notWhite = 0;
        const std::size_t split = std::size_t(came) * file.width * 3;
        for (std::size_t at = 0; at < file.rgb.size(); ++at) {
            if (at < split) {
                differing += file.rgb[at] != drawn.rgb[at];
            } else {
                notWhite += file.rgb[at] != 255;
            }
        }
        EXPECT_EQ(differing, 0) << "rows that came";
        EXPECT_EQ(notWhite, 0) << "rows that never came";
    }
}

// Blank backs left out on their way into the file: the files, their bytes
// and the callbacks are a native scan's, in files of their own and in one
// document.
TEST_F(MemoryScan, BlankPagesAreLeftOutAsInANativeScan) {
    struct Case {
        const wchar_t* pattern;
        int saveMode, fileFormat;
    };
    for (const Case& c :
         {Case{L"-#.tif", ScnSaveFromOne, 6}, Case{L"-doc.pdf", ScnSaveAppend, 10}}) {
        std::vector<std::string> files[2];
        std::size_t skipped[2] = {};
        for (TW_UINT32 mode : {ScnTransferNative, ScnTransferMemory}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " format " << c.fileFormat);
            if (mode == ScnTransferNative) {
                Reopen({{"PAGORIN_SCANNER_BLANK_BACKS", "1"}});
            } else {
                Reopen({{"PAGORIN_SCANNER_BLANK_BACKS", "1"},
                        {"PAGORIN_SCANNER_REFUSE_NATIVE", "1"},
                        {"PAGORIN_SCANNER_MEMORY_ROWS", "9,2"}});
            }
            ASSERT_EQ(ScnSetBlankPageSkip(handle, ScnBlankLevelDefault), TWRC_SUCCESS);
            host.Forget();
            const std::wstring pattern = L"m" + std::to_wstring(mode) + c.pattern;
            ASSERT_EQ(Scan(mode, TWPT_GRAY, true, 2, pattern, {c.saveMode, c.fileFormat}), 4);
            for (const SavedImage& saved : host.Saved())
                files[mode].push_back(FileBytes(Utf8ToWide(saved.fileName)));
            for (const SavedImage& failed : host.Failed())
                skipped[mode] += failed.reserved == ScnSkippedBlank && failed.fileName.empty();
        }
        EXPECT_EQ(skipped[0], 2u);
        EXPECT_EQ(skipped[1], skipped[0]);
        EXPECT_EQ(files[1].size(), 2u);
        EXPECT_TRUE(files[0] == files[1]) << "the memory scan's files differ from the native one's";
    }
    EXPECT_EQ(FilesIn(folder),
              (std::vector<std::wstring>{L"m0-1.tif", L"m0-2.tif", L"m0-doc.pdf", L"m1-1.tif",
                                         L"m1-2.tif", L"m1-doc.pdf"}));
}

// A colour A4 page at 300 dpi (26 MB as a bitmap), which the scanner draws
// as the strips go: through an image library that writes pages as their
// rows arrive, the scan never raises the process's memory by a third of
// the page; through one of the five ordinals only, the page is held whole.
TEST_F(MemoryScan, APageIsHeldWholeOnlyByALibraryWithoutStreaming) {
    Reopen({{"PAGORIN_SCANNER_PAGE", "210x297@300"}, {"PAGORIN_SCANNER_REFUSE_NATIVE", "1"}});
    const bool streams = GetProcAddress(GetModuleHandleW(L"ImvaraA.dll"), MAKEINTRESOURCEA(200));
#ifdef PAGORIN_FIVE_ORDINALS
    EXPECT_FALSE(streams);
#else
    EXPECT_TRUE(streams);
#endif
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    before.cb = after.cb = sizeof before;
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    ASSERT_EQ(Scan(ScnTransferMemory, TWPT_RGB, false, 1, L"a4.jpg", {ScnSaveFromOne}), 1);
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    ASSERT_EQ(host.Saved().size(), 1u);
    ImvFileInfo info{};
    ASSERT_EQ(ImvInspectFile(File(L"a4.jpg").c_str(), &info), ImvOk);
    EXPECT_EQ(info.width, 2480);
    EXPECT_EQ(info.height, 3508);
    // The peak working set is the system's own high-water mark; Wine's
    // pagefile figures have no peak of their own.
    const double pageMb = 2480.0 * 3508 * 3 / 1048576;
    const double raisedMb =
        (double(after.PeakWorkingSetSize) - double(before.WorkingSetSize)) / 1048576;
    if (streams) {
        EXPECT_LT(raisedMb, pageMb / 3);
    } else {
        EXPECT_GT(raisedMb, pageMb);
    }
}

// Pages whose file cannot be made (the folder is missing) are still taken
// from the source and dropped: the failure callback says why, and the
// batch goes on to its end.
TEST_F(MemoryScan, PagesWithoutTheirFolderAreTakenAndTheBatchGoesOn) {
    Reopen({{"PAGORIN_SCANNER_REFUSE_NATIVE", "1"}});
    EXPECT_EQ(Scan(ScnTransferMemory, TWPT_GRAY, false, 2, L"missing\\page#.png", {}), 2);
    ASSERT_EQ(host.Failed().size(), 2u);
    for (const SavedImage& failed : host.Failed()) EXPECT_EQ(failed.reserved, ScnFailCannotOpen);
    EXPECT_TRUE(host.Saved().empty());
    EXPECT_EQ(control->Current(VSCAP_FEEDERSHEETS), 0u);
    EXPECT_TRUE(FilesIn(folder).empty());
}

// A source that refuses native transfers: native mode is refused as it
// always was (nothing enabled, nothing told), memory mode scans.
TEST_F(MemoryScan, ASourceThatRefusesNativeTransfersScansInMemoryMode) {
    Reopen({{"PAGORIN_SCANNER_REFUSE_NATIVE", "1"}});
    EXPECT_EQ(Scan(ScnTransferNative, TWPT_GRAY, false, 2, L"native#.bmp", {ScnSaveFromOne}), 0);
    EXPECT_TRUE(host.Told().empty());
    EXPECT_EQ(control->Current(VSCAP_FEEDERSHEETS), 2u);
    EXPECT_EQ(Scan(ScnTransferMemory, TWPT_GRAY, false, 2, L"memory#.bmp", {ScnSaveFromOne}), 2);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"memory1.bmp", L"memory2.bmp"}));
}

TEST_F(MemoryScan, TheModeIsCheckedAndKeptPerHandle) {
    EXPECT_EQ(ScnSetTransferMode(nullptr, ScnTransferMemory), TWRC_FAILURE);
    EXPECT_EQ(ScnSetTransferMode(handle, 3), TWRC_FAILURE);
    // The refused mode left native in place: a source refusing native is not enabled.
    Reopen({{"PAGORIN_SCANNER_REFUSE_NATIVE", "1"}});
    EXPECT_EQ(ScnSetTransferMode(handle, 7), TWRC_FAILURE);
    Configure(TWPT_BW, false, 1);
    EXPECT_EQ(host.Acquire(Path(L"page#.bmp"), {ScnSaveFromOne}), 0);
    EXPECT_EQ(ScnSetTransferMode(handle, ScnTransferMemory), TWRC_SUCCESS);
    EXPECT_EQ(host.Acquire(Path(L"page#.bmp"), {ScnSaveFromOne}), 1);
    EXPECT_EQ(host.Saved().size(), 1u);
}

}  // namespace
}  // namespace endtoend
