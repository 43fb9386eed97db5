// Acquisitions one file per page: ScnAcquire through Wine's own Source
// Manager, the virtual scanner and the real image library, every written
// BMP read back by the test and compared with the page the scanner drew.
// Also the scanner's faults: a jam, a cancelled transfer, a transfer end that
// never lowers Count to 0, and bitmap handles in place of DIBs.
#include <algorithm>
#include <string>
#include <vector>

#include "scan_fixture.h"

namespace endtoend {
namespace {

struct BatchRow {
    const char* name;
    int saveMode;
    int pixelType;
    bool duplex;
    int sheets;
    const wchar_t* front;
    const wchar_t* back;  // L"" for none
    int transfers;        // ScnAcquire's result
    std::vector<SavedPage> pages;
    // A scanner fault, set through its custom capability before the scan.
    TW_UINT16 fault = 0;
    TW_UINT32 faultValue = 0;
    int sheetsLeft = 0;  // in the feeder afterwards
    int fileFormat = 0;
    // The images not saved, each with the file it was meant for.
    std::vector<FailedPage> failures = {};
};

void PrintTo(const BatchRow& row, std::ostream* out) {
    *out << row.name;
}

class Batch : public ScanTest, public testing::WithParamInterface<BatchRow> {};

TEST_P(Batch, SavesEveryGoodPageAndTellsTheHost) {
    const BatchRow& row = GetParam();
    Configure(row.pixelType, row.duplex, row.sheets);
    if (row.fault) {
        const TW_UINT16 type = row.fault == VSCAP_JAMATIMAGE || row.fault == VSCAP_CANCELATIMAGE
                                   ? TWTY_UINT16
                                   : TWTY_BOOL;
        ASSERT_EQ(control->Set(row.fault, type, row.faultValue), TWRC_SUCCESS);
    }
    const Holdings before = CurrentHoldings(handle);

    AcquireOptions options;
    options.saveMode = row.saveMode;
    options.fileFormat = row.fileFormat;
    const int result = host.Acquire(Path(row.front, row.back), options);
    ASSERT_FALSE(host.TimedOut()) << "ScnAcquire did not return";
    EXPECT_EQ(result, row.transfers);

    // One callback per saved page, in order, with its five arguments.
    const std::vector<SavedImage>& saved = host.Saved();
    EXPECT_EQ(saved.size(), row.pages.size());
    for (std::size_t i = 0; i < std::min(saved.size(), row.pages.size()); ++i) {
        SCOPED_TRACE(testing::Message() << "callback " << i);
        EXPECT_EQ(saved[i].userValue, host.UserValue());
        EXPECT_EQ(saved[i].reserved, 0u);
        EXPECT_EQ(saved[i].imageNumber, row.pages[i].imageNumber);
        EXPECT_EQ(saved[i].pageIndex, row.pages[i].pageIndex);
        EXPECT_EQ(saved[i].fileName, WideToUtf8(File(row.pages[i].file)));
    }

    // One failure callback for each image not saved, with the name it was
    // meant for; and every counted image told once, in order.
    const std::vector<SavedImage>& failed = host.Failed();
    EXPECT_EQ(failed.size(), row.failures.size());
    for (std::size_t i = 0; i < std::min(failed.size(), row.failures.size()); ++i) {
        SCOPED_TRACE(testing::Message() << "failure " << i);
        EXPECT_EQ(failed[i].userValue, host.UserValue());
        EXPECT_EQ(failed[i].reserved, row.failures[i].reason);
        EXPECT_EQ(failed[i].imageNumber, row.failures[i].imageNumber);
        EXPECT_EQ(failed[i].pageIndex, 0);
        EXPECT_EQ(failed[i].fileName, WideToUtf8(File(row.failures[i].file)));
    }
    std::vector<TW_UINT32> toldNumbers, counted;
    for (const SavedImage& told : host.Told()) toldNumbers.push_back(told.imageNumber);
    for (int i = 0; i < row.transfers; ++i) counted.push_back(static_cast<TW_UINT32>(i));
    EXPECT_EQ(toldNumbers, counted);

    // Exactly these files, each holding its page.
    std::vector<std::wstring> expectedFiles;
    for (const SavedPage& page : row.pages) expectedFiles.push_back(page.file);
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(FilesIn(folder), expectedFiles);
    for (const SavedPage& page : row.pages) {
        ExpectedPage expected;
        expected.pixelType = row.pixelType;
        expected.pageNumber = page.pageNumber;
        expected.back = page.back;
        expected.imageNumber = static_cast<int>(page.imageNumber) + 1;
        EXPECT_TRUE(BmpHoldsPage(File(page.file), expected)) << WideToUtf8(page.file);
    }
    // Neighbouring pages differ (page n from page n+1, a front from its back).
    for (std::size_t i = 1; i < row.pages.size(); ++i) {
        EXPECT_GT(
            Difference(ReadBmp(File(row.pages[i - 1].file)), ReadBmp(File(row.pages[i].file))),
            0.001)
            << WideToUtf8(row.pages[i - 1].file) << " and " << WideToUtf8(row.pages[i].file);
    }

    // Every image handle freed, whatever its kind; nothing of the library's
    // own left behind.
    EXPECT_EQ(CurrentHoldings(handle), before);
    EXPECT_EQ(control->Current(VSCAP_FEEDERSHEETS), static_cast<TW_UINT32>(row.sheetsLeft));
    // The source is back in state 4, where it takes settings again.
    EXPECT_EQ(control->LoadSheets(1), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    SaveModes, Batch,
    testing::Values(BatchRow{"FromOneColour",
                             ScnSaveFromOne,
                             TWPT_RGB,
                             false,
                             3,
                             L"page###.bmp",
                             L"",
                             3,
                             {{L"page001.bmp", 0, 1, false},
                              {L"page002.bmp", 1, 2, false},
                              {L"page003.bmp", 2, 3, false}}},
                    BatchRow{"FromOneDuplexFrontAndBack",
                             ScnSaveFromOne,
                             TWPT_GRAY,
                             true,
                             2,
                             L"front###.bmp",
                             L"back###.bmp",
                             4,
                             {{L"front001.bmp", 0, 1, false},
                              {L"back001.bmp", 1, 1, true},
                              {L"front002.bmp", 2, 2, false},
                              {L"back002.bmp", 3, 2, true}}},
                    BatchRow{"NextNumberInAnEmptyFolderBlackAndWhite",
                             ScnSaveNextNumber,
                             TWPT_BW,
                             false,
                             2,
                             L"scan##.bmp",
                             L"",
                             2,
                             {{L"scan01.bmp", 0, 1, false}, {L"scan02.bmp", 1, 2, false}}},
                    BatchRow{"NextNumberDuplexFrontAndBack",
                             ScnSaveNextNumber,
                             TWPT_RGB,
                             true,
                             1,
                             L"f#.bmp",
                             L"b#.bmp",
                             2,
                             {{L"f1.bmp", 0, 1, false}, {L"b1.bmp", 1, 1, true}}},
                    BatchRow{"DuplexWithoutBackPatternNumbersEverySide",
                             ScnSaveFromOne,
                             TWPT_RGB,
                             true,
                             2,
                             L"side#.bmp",
                             L"",
                             4,
                             {{L"side1.bmp", 0, 1, false},
                              {L"side2.bmp", 1, 1, true},
                              {L"side3.bmp", 2, 2, false},
                              {L"side4.bmp", 3, 2, true}}},
                    BatchRow{"BackPatternUnusedInSimplex",
                             ScnSaveFromOne,
                             TWPT_GRAY,
                             false,
                             2,
                             L"front###.bmp",
                             L"back###.bmp",
                             2,
                             {{L"front001.bmp", 0, 1, false}, {L"front002.bmp", 1, 2, false}}},
                    BatchRow{"FormatCodeBmpWhateverTheExtension",
                             ScnSaveFromOne,
                             TWPT_RGB,
                             false,
                             1,
                             L"page###.img",
                             L"",
                             1,
                             {{L"page001.img", 0, 1, false}},
                             0,
                             0,
                             0,
                             1}),
    [](const testing::TestParamInfo<BatchRow>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Faults, Batch,
    testing::Values(
        // The jammed sheet is lost and the batch ends; the sheets behind it
        // stay in the feeder.
        BatchRow{"JamAtTheSecondImage",
                 ScnSaveFromOne,
                 TWPT_RGB,
                 false,
                 3,
                 L"page###.bmp",
                 L"",
                 2,
                 {{L"page001.bmp", 0, 1, false}},
                 VSCAP_JAMATIMAGE,
                 2,
                 1,
                 0,
                 {{L"page002.bmp", 1, ScnFailTransfer}}},
        BatchRow{"JamOnABackSide",
                 ScnSaveFromOne,
                 TWPT_GRAY,
                 true,
                 3,
                 L"front###.bmp",
                 L"back###.bmp",
                 2,
                 {{L"front001.bmp", 0, 1, false}},
                 VSCAP_JAMATIMAGE,
                 2,
                 2,
                 0,
                 {{L"back001.bmp", 1, ScnFailTransfer}}},
        // A cancelled transfer leaves a gap in the numbering and the batch
        // goes on; with a back pattern the next image keeps its own side.
        BatchRow{"CancelAtTheSecondImage",
                 ScnSaveFromOne,
                 TWPT_RGB,
                 false,
                 3,
                 L"page###.bmp",
                 L"",
                 3,
                 {{L"page001.bmp", 0, 1, false}, {L"page003.bmp", 2, 3, false}},
                 VSCAP_CANCELATIMAGE,
                 2,
                 0,
                 0,
                 {{L"page002.bmp", 1, ScnFailCancelled}}},
        BatchRow{"CancelOnAFrontInDuplex",
                 ScnSaveFromOne,
                 TWPT_GRAY,
                 true,
                 2,
                 L"front###.bmp",
                 L"back###.bmp",
                 4,
                 {{L"front001.bmp", 0, 1, false},
                  {L"back001.bmp", 1, 1, true},
                  {L"back002.bmp", 3, 2, true}},
                 VSCAP_CANCELATIMAGE,
                 3,
                 0,
                 0,
                 {{L"front002.bmp", 2, ScnFailCancelled}}},
        // A source that hands over bitmap handles (HBITMAP of a DIB section)
        // instead of global-memory DIBs: every page saved, every bitmap
        // deleted.
        BatchRow{"BitmapHandlesColour",
                 ScnSaveFromOne,
                 TWPT_RGB,
                 false,
                 2,
                 L"page###.bmp",
                 L"",
                 2,
                 {{L"page001.bmp", 0, 1, false}, {L"page002.bmp", 1, 2, false}},
                 VSCAP_NATIVEASBITMAP,
                 1,
                 0},
        BatchRow{"BitmapHandlesGray",
                 ScnSaveFromOne,
                 TWPT_GRAY,
                 true,
                 1,
                 L"front###.bmp",
                 L"back###.bmp",
                 2,
                 {{L"front001.bmp", 0, 1, false}, {L"back001.bmp", 1, 1, true}},
                 VSCAP_NATIVEASBITMAP,
                 1,
                 0},
        BatchRow{"BitmapHandlesBlackAndWhite",
                 ScnSaveFromOne,
                 TWPT_BW,
                 false,
                 2,
                 L"page###.bmp",
                 L"",
                 2,
                 {{L"page001.bmp", 0, 1, false}, {L"page002.bmp", 1, 2, false}},
                 VSCAP_NATIVEASBITMAP,
                 1,
                 0}),
    [](const testing::TestParamInfo<BatchRow>& info) { return std::string(info.param.name); });

// The numbering of save mode 0 goes on after the files already there: those
// of an earlier acquisition and any other of the pattern.
TEST_F(ScanTest, NextNumberContinuesAcrossAcquisitions) {
    Configure(TWPT_RGB, false, 2);
    ASSERT_EQ(host.Acquire(Path(L"scan###.bmp"), {ScnSaveNextNumber}), 2);
    ASSERT_FALSE(host.TimedOut());

    Configure(TWPT_GRAY, false, 2);
    host.Forget();
    EXPECT_EQ(host.Acquire(Path(L"scan###.bmp"), {ScnSaveNextNumber}), 2);
    ASSERT_EQ(host.Saved().size(), 2u);
    EXPECT_EQ(host.Saved()[0].imageNumber, 0u) << "image numbers count within one acquisition";
    EXPECT_EQ(host.Saved()[0].fileName, WideToUtf8(File(L"scan003.bmp")));
    EXPECT_EQ(host.Saved()[1].fileName, WideToUtf8(File(L"scan004.bmp")));

    // The first acquisition's files are untouched: still in colour.
    EXPECT_TRUE(BmpHoldsPage(File(L"scan001.bmp"), {TWPT_RGB, 75, TWSS_A5, 1, false, 1}));
    EXPECT_TRUE(BmpHoldsPage(File(L"scan002.bmp"), {TWPT_RGB, 75, TWSS_A5, 2, false, 2}));
    EXPECT_TRUE(BmpHoldsPage(File(L"scan003.bmp"), {TWPT_GRAY, 75, TWSS_A5, 1, false, 1}));
    EXPECT_TRUE(BmpHoldsPage(File(L"scan004.bmp"), {TWPT_GRAY, 75, TWSS_A5, 2, false, 2}));

    // A file of the pattern that someone else put there counts too.
    HANDLE other = CreateFileW(File(L"scan010.bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
    ASSERT_EQ(control->LoadSheets(1), TWRC_SUCCESS);
    host.Forget();
    EXPECT_EQ(host.Acquire(Path(L"scan###.bmp"), {ScnSaveNextNumber}), 1);
    ASSERT_EQ(host.Saved().size(), 1u);
    EXPECT_EQ(host.Saved()[0].fileName, WideToUtf8(File(L"scan011.bmp")));
    EXPECT_EQ(FilesIn(folder),
              (std::vector<std::wstring>{L"scan001.bmp", L"scan002.bmp", L"scan003.bmp",
                                         L"scan004.bmp", L"scan010.bmp", L"scan011.bmp"}));
}

// Names outside ASCII: the pattern arrives as UTF-8, the files carry the
// same characters on disk, and the callback hands them back in UTF-8.
TEST_F(ScanTest, NamesOutsideAsciiOnDiskAndInTheCallback) {
    const std::wstring subfolder = L"Ablage für Bögen, папка, 書類";
    ASSERT_TRUE(CreateDirectoryW(File(subfolder).c_str(), nullptr));
    const std::wstring front = subfolder + L"\\Vorderseite ###.bmp";
    const std::wstring back = subfolder + L"\\Rückseite ###.bmp";
    Configure(TWPT_GRAY, true, 1);
    EXPECT_EQ(host.Acquire(Path(front, back), {ScnSaveNextNumber}), 2);
    ASSERT_EQ(control->LoadSheets(1), TWRC_SUCCESS);
    EXPECT_EQ(host.Acquire(Path(front, back), {ScnSaveNextNumber}), 2);

    const std::vector<std::wstring> names = {L"Vorderseite 001.bmp", L"Rückseite 001.bmp",
                                             L"Vorderseite 002.bmp", L"Rückseite 002.bmp"};
    ASSERT_EQ(host.Saved().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::wstring path = File(subfolder + L"\\" + names[i]);
        EXPECT_EQ(host.Saved()[i].fileName, WideToUtf8(path)) << i;
        EXPECT_TRUE(BmpHoldsPage(
            path, {TWPT_GRAY, 75, TWSS_A5, 1, i % 2 == 1, static_cast<int>(i % 2) + 1}))
            << WideToUtf8(names[i]);
    }
    // The UTF-8 bytes themselves: "ü" is C3 BC, "Rück" written out.
    EXPECT_NE(host.Saved()[1].fileName.find("R\xC3\xBC"
                                            "ckseite 001.bmp"),
              std::string::npos);
}

// A source whose MSG_ENDXFER never lowers Count to 0: the acquisition ends
// with every good page, and the source takes the next acquisition.
TEST_F(ScanTest, SourceWhoseTransferEndNeverReachesZero) {
    Configure(TWPT_RGB, false, 3);
    ASSERT_EQ(control->Set(VSCAP_ENDXFERNEVERZERO, TWTY_BOOL, 1), TWRC_SUCCESS);
    const Holdings before = CurrentHoldings(handle);
    EXPECT_EQ(host.Acquire(Path(L"scan###.bmp"), {ScnSaveNextNumber}, 20), 3);
    ASSERT_FALSE(host.TimedOut()) << "ScnAcquire kept waiting";
    EXPECT_EQ(FilesIn(folder),
              (std::vector<std::wstring>{L"scan001.bmp", L"scan002.bmp", L"scan003.bmp"}));
    for (int page = 1; page <= 3; ++page) {
        const std::wstring name = L"scan00" + std::to_wstring(page) + L".bmp";
        EXPECT_TRUE(BmpHoldsPage(File(name), {TWPT_RGB, 75, TWSS_A5, page, false, page})) << page;
    }
    EXPECT_EQ(host.Saved().size(), 3u);
    EXPECT_EQ(CurrentHoldings(handle), before);

    // The fault is still set: the second batch misbehaves the same way and
    // ends the same way.
    ASSERT_EQ(control->LoadSheets(2), TWRC_SUCCESS) << "the source was not left in state 4";
    host.Forget();
    EXPECT_EQ(host.Acquire(Path(L"scan###.bmp"), {ScnSaveNextNumber}, 20), 2);
    ASSERT_FALSE(host.TimedOut());
    ASSERT_EQ(host.Saved().size(), 2u);
    EXPECT_EQ(host.Saved()[1].fileName, WideToUtf8(File(L"scan005.bmp")));
    EXPECT_TRUE(BmpHoldsPage(File(L"scan005.bmp"), {TWPT_RGB, 75, TWSS_A5, 2, false, 2}));

    // And once the fault is gone, a plain batch.
    ASSERT_EQ(control->Set(VSCAP_ENDXFERNEVERZERO, TWTY_BOOL, 0), TWRC_SUCCESS);
    ASSERT_EQ(control->LoadSheets(1), TWRC_SUCCESS);
    EXPECT_EQ(host.Acquire(Path(L"scan###.bmp"), {ScnSaveNextNumber}, 20), 1);
    EXPECT_TRUE(FileExists(File(L"scan006.bmp")));
}

TEST_F(ScanTest, EmptyFeederGivesNothingAndTheSourceStaysUsable) {
    Configure(TWPT_RGB, false, 0);
    EXPECT_EQ(host.Acquire(Path(L"page###.bmp")), 0);
    EXPECT_FALSE(host.TimedOut());
    EXPECT_TRUE(host.Saved().empty());
    EXPECT_TRUE(FilesIn(folder).empty());
    ASSERT_EQ(control->LoadSheets(1), TWRC_SUCCESS);
    EXPECT_EQ(host.Acquire(Path(L"page###.bmp")), 1);
    EXPECT_TRUE(BmpHoldsPage(File(L"page001.bmp"), {TWPT_RGB, 75, TWSS_A5, 1, false, 1}));
}

// A host that closes the connection and opens a new one later in the same
// process: the Source Manager and the scanner load again and scan again.
TEST(Sessions, SecondConnectionInTheSameProcessScansAgain) {
    const std::wstring folder = FreshFolder(L"Sessions.SecondConnectionInTheSameProcessScansAgain");
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(testing::Message() << "session " << session);
        Host host;
        ASSERT_EQ(host.ManagerResult(), TWRC_SUCCESS);
        SourceHandle* handle = host.OpenScanner();
        ASSERT_NE(handle, nullptr);
        handle->showUI = 0;
        TW_UINT32 dpi = Fix(75);
        TW_UINT16 paper = TWSS_A5;
        ASSERT_EQ(ScnSetCapability(handle, ICAP_XRESOLUTION, &dpi), TWRC_SUCCESS);
        ASSERT_EQ(ScnSetCapability(handle, ICAP_YRESOLUTION, &dpi), TWRC_SUCCESS);
        ASSERT_EQ(ScnSetCapability(handle, ICAP_SUPPORTEDSIZES, &paper), TWRC_SUCCESS);
        ASSERT_EQ(ScannerControl(handle).LoadSheets(1), TWRC_SUCCESS);
        EXPECT_EQ(host.Acquire(WideToUtf8(folder + L"\\scan###.bmp"), {ScnSaveNextNumber}), 1);
        ASSERT_EQ(host.Saved().size(), 1u);
        EXPECT_EQ(host.Saved()[0].fileName,
                  WideToUtf8(folder + L"\\scan00" + std::to_wstring(session) + L".bmp"));
    }
    EXPECT_TRUE(BmpHoldsPage(folder + L"\\scan002.bmp", {TWPT_RGB, 75, TWSS_A5, 1, false, 1}));
}

// A page whose file cannot be written (another program holds it open) is
// not reported to the host as saved; the pages around it are.
TEST_F(ScanTest, HostIsToldOnlyOfPagesOnDisk) {
    Configure(TWPT_GRAY, false, 3);
    HANDLE held = CreateFileW(File(L"page002.bmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int result = host.Acquire(Path(L"page###.bmp"));
    CloseHandle(held);
    EXPECT_EQ(result, 3);
    std::vector<std::string> told;
    for (const SavedImage& saved : host.Saved()) told.push_back(saved.fileName);
    EXPECT_EQ(told, (std::vector<std::string>{WideToUtf8(File(L"page001.bmp")),
                                              WideToUtf8(File(L"page003.bmp"))}));
    EXPECT_TRUE(BmpHoldsPage(File(L"page001.bmp"), {TWPT_GRAY, 75, TWSS_A5, 1, false, 1}));
    EXPECT_TRUE(BmpHoldsPage(File(L"page003.bmp"), {TWPT_GRAY, 75, TWSS_A5, 3, false, 3}));
}

// The handle's showIndicators byte reaches the source as CAP_INDICATORS,
// any non-zero byte as TRUE.
TEST_F(ScanTest, IndicatorsFollowTheHandlesOptionByte) {
    Configure(TWPT_BW, false, 1);
    handle->showIndicators = 0;
    ASSERT_EQ(host.Acquire(Path(L"page###.bmp")), 1);
    EXPECT_EQ(control->Current(CAP_INDICATORS), 0u);
    ASSERT_EQ(control->LoadSheets(1), TWRC_SUCCESS);
    handle->showIndicators = 7;
    ASSERT_EQ(host.Acquire(Path(L"page###.bmp")), 1);
    EXPECT_EQ(control->Current(CAP_INDICATORS), 1u);
}

// With the handle's showUI set the scanner shows its dialog; the test clicks
// it from another thread while ScnAcquire waits.
TEST_F(ScanTest, ScanButtonInTheScannersDialog) {
    Configure(TWPT_RGB, false, 3);
    handle->showUI = 1;
    DialogScript script([](HWND dialog) {
        DialogScript::SetNumber(dialog, VSDLG_SHEETS, 2);
        DialogScript::Select(dialog, VSDLG_PIXELTYPE, L"Black and white");
        DialogScript::Click(dialog, IDOK);
    });
    EXPECT_EQ(host.Acquire(Path(L"page###.bmp")), 2);
    ASSERT_TRUE(script.Finish()) << "the dialog never appeared";
    EXPECT_EQ(FindScannerDialog(GetCurrentThreadId()), nullptr);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"page001.bmp", L"page002.bmp"}));
    EXPECT_TRUE(BmpHoldsPage(File(L"page001.bmp"), {TWPT_BW, 75, TWSS_A5, 1, false, 1}));
    EXPECT_TRUE(BmpHoldsPage(File(L"page002.bmp"), {TWPT_BW, 75, TWSS_A5, 2, false, 2}));
}

TEST_F(ScanTest, CancelInTheScannersDialogScansNothing) {
    Configure(TWPT_RGB, false, 2);
    handle->showUI = 1;
    DialogScript script([](HWND dialog) { DialogScript::Click(dialog, IDCANCEL); });
    EXPECT_EQ(host.Acquire(Path(L"page###.bmp")), 0);
    ASSERT_TRUE(script.Finish()) << "the dialog never appeared";
    EXPECT_FALSE(host.TimedOut());
    EXPECT_TRUE(host.Saved().empty());
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(FindScannerDialog(GetCurrentThreadId()), nullptr);
    // Still open and usable: the same sheets, scanned without the dialog.
    EXPECT_EQ(control->Current(VSCAP_FEEDERSHEETS), 2u);
    handle->showUI = 0;
    EXPECT_EQ(host.Acquire(Path(L"page###.bmp")), 2);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{L"page001.bmp", L"page002.bmp"}));
}

}  // namespace
}  // namespace endtoend
