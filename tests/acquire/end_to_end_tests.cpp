// Whole acquisitions with the real image library: the fake source delivers
// generated pages, PagorinA.dll saves them through ImvaraA.dll, and every
// file is read back here (BMP and uncompressed TIFF pixel by pixel, other
// formats through the library's inspection) and compared with the pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/acquire/acquire_bench.h"
#include "tests/acquire/image_files.h"
#include "imvara.h"
#include "tests/support/temp_folder.h"

namespace pagorin::test {
namespace {

using testing::ElementsAreArray;

constexpr WORD kColour = 24;
constexpr WORD kGray = 8;
constexpr WORD kBilevel = 1;

// Fixture for the save-mode table and the single tests below. SetUp opens the manager and
// registers one fake source. Each test opens that source with OpenSource, queues pages and runs
// ScnAcquire through Acquire, then reads the written files back with ExpectFileHolds. delivered
// keeps every generated page in queue order, so a seed of 1 or more always names delivered[seed -
// 1].
class EndToEnd : public SourceManagerTest {
protected:
    void SetUp() override {
        // The manager has to be open before AddSource and ScnOpenSource can work.
        // AcquireBench::Callback is the callback handed to the manager; the bench member below
        // records the saves that the tests inspect afterwards.
        ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(AcquireBench::Callback, 99, nullptr, "Pagorin Tests",
                                               "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
        identity = dsm.fake.AddSource("Feeder");
    }
    void TearDown() override {
        // handle stays null when OpenSource failed or was never called, so only a source that was
        // actually opened gets closed.
        if (handle) ScnCloseSource(handle);
        MSG message;
        // Removes every message still queued on this thread before the base teardown, so nothing
        // left from one test is handled during the next.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        SourceManagerTest::TearDown();
    }

    // Opens the source with CAP_DUPLEXENABLED as an enumeration {FALSE, TRUE}
    // whose current item says duplex or simplex.
    void OpenSource(bool duplex) {
        // The enumeration holds FALSE and TRUE, and the third argument picks the current item: 1
        // for duplex, 0 for simplex.
        dsm.fake.capabilities[CAP_DUPLEXENABLED] =
            Enumeration(TWTY_BOOL, {0, 1}, duplex ? 1 : 0, 0);
        ASSERT_EQ(TWRC_SUCCESS, ScnOpenSource(&identity, &handle));
    }

    // Queues pages of the given depths, seeds counting on from those queued
    // before in this test, and runs one acquisition.
    int Acquire(const std::vector<WORD>& pageBits, const std::wstring& path, int saveMode,
                int fileFormat) {
        // Seeds continue from pagesQueued. A second Acquire in the same test after two pages
        // therefore generates seeds 3, 4 and so on, and each page is appended to delivered in the
        // order it is queued.
        for (WORD bits : pageBits) {
            Transfer transfer;
            transfer.dib = Page(++pagesQueued, bits);
            dsm.fake.transfers.push_back(transfer);
            delivered.push_back(transfer.dib);
        }
        // The transfer-ready notice is posted before ScnAcquire is called. The path goes to the
        // acquisition as UTF-8, followed by 2 and then two option/value pairs: save mode and file
        // format.
        PostSourceNotice(MSG_XFERREADY);
        return ScnAcquire(handle, Utf8(path).c_str(), 2, ScnOptSaveMode, saveMode, ScnOptFileFormat,
                          fileFormat);
    }

    // The pictures of the delivered pages with these seeds.
    std::vector<Picture> PicturesOf(const std::vector<std::uint32_t>& seeds) const {
        std::vector<Picture> pictures;
        // Seeds count from 1, so seed 1 reads delivered[0]. at() throws for a seed beyond the
        // pages queued, and a seed of 0 wraps to a huge index that also throws, so a bad row fails
        // instead of reading outside the vector.
        for (std::uint32_t seed : seeds) pictures.push_back(PictureOf(delivered.at(seed - 1)));
        return pictures;
    }

    // Compares a written file with the delivered pages it should hold.
    void ExpectFileHolds(const std::wstring& name, const std::vector<std::uint32_t>& seeds) {
        SCOPED_TRACE(Utf8(name));
        // Contents returning an empty string counts as a missing file, and the assertion on the
        // next line stops the comparison there.
        const std::string bytes = folder.Contents(name);
        ASSERT_FALSE(bytes.empty()) << "missing or empty";
        // The text from the last dot decides how the file is read back. For example, "f1.tif"
        // gives ".tif".
        const std::wstring extension = name.substr(name.rfind(L'.'));
        if (extension == L".tif") {
            std::vector<Picture> pages;
            ASSERT_TRUE(PicturesFromTiffFile(bytes, &pages));
            // Every TIFF page is compared pixel for pixel and in order, so a missing, extra or
            // reordered page fails. The printed page count shows how many pages were actually
            // read.
            EXPECT_TRUE(pages == PicturesOf(seeds)) << pages.size() << " pages read";
        } else if (extension == L".bmp" || extension == L".img") {
            // A BMP, or an .img file written as BMP, holds exactly one picture, so the row must
            // give exactly one seed.
            ASSERT_EQ(1u, seeds.size());
            Picture picture;
            ASSERT_TRUE(PictureFromBmpFile(bytes, &picture));
            EXPECT_TRUE(picture == PicturesOf(seeds)[0]);
        } else {
            // Formats read back through the library: kind, size and count.
            ImvFileInfo info{};
            // For other formats only the library's inspection is available. It must report one
            // image per expected seed, and a width and height equal to the first seed's page.
            ASSERT_EQ(ImvOk, ImvInspectFile((folder.Path() + name).c_str(), &info));
            EXPECT_EQ(static_cast<LONG>(seeds.size()), info.imageCount);
            const DibSpec& first = delivered.at(seeds[0] - 1);
            EXPECT_EQ(first.width, info.width);
            EXPECT_EQ(first.height, info.height);
        }
    }

    // Filled by AddSource in SetUp and passed to ScnOpenSource in OpenSource.
    TW_IDENTITY identity{};
    // Null until ScnOpenSource succeeds; TearDown checks it before closing.
    SourceHandle* handle = nullptr;
    TempFolder folder;
    // Collects the saves reported during acquisition; the tests read file name, page index and
    // image number from bench.saved.
    AcquireBench bench{dsm, nullptr};
    std::vector<DibSpec> delivered;
    // Counts pages across every Acquire call of one test and is the last seed handed out.
    std::uint32_t pagesQueued = 0;
};

// One file the acquisition should leave, with the seeds of the pages it must hold, in order.
struct ExpectedFile {
    const wchar_t* name;
    std::vector<std::uint32_t> seeds;  // the pages it holds, in order
};

// One acquisition row. saveMode and fileFormat go to ScnAcquire, and duplex sets the capability.
// front and, if present, back are joined with ';' into one path inside the folder. existing files
// are created before the run. pages are the queued depths. files and pageIndexes are the expected
// outcome.
struct EndToEndCase {
    const char* what;
    int saveMode;
    int fileFormat;
    bool duplex;
    const wchar_t* front;
    const wchar_t* back;  // null: no back pattern
    std::vector<const wchar_t*> existing;
    std::vector<WORD> pages;
    std::vector<ExpectedFile> files;
    std::vector<TW_INT32> pageIndexes;  // as the callbacks report them
};

class SaveModes : public EndToEnd, public testing::WithParamInterface<EndToEndCase> {};

TEST_P(SaveModes, LeaveTheFilesTheNamesSayHoldingThePagesDelivered) {
    const EndToEndCase& row = GetParam();
    // The existing files are created before the source opens, so they are already in the folder
    // when the acquisition starts.
    for (const wchar_t* name : row.existing) folder.AddFile(name);
    OpenSource(row.duplex);
    std::wstring path = folder.Path() + row.front;
    if (row.back) path += L";" + folder.Path() + row.back;
    // The acquisition must return the number of pages queued.
    EXPECT_EQ(static_cast<int>(row.pages.size()),
              Acquire(row.pages, path, row.saveMode, row.fileFormat));

    // The expected listing is the existing and expected names, sorted and joined with single
    // spaces. For the BMP duplex row this gives "b001.bmp b002.bmp f001.bmp f002.bmp". It matches
    // only if Listing orders the names the same way, and any stray or missing file fails it.
    std::vector<std::wstring> names;
    for (const wchar_t* name : row.existing) names.push_back(name);
    for (const ExpectedFile& file : row.files) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    std::wstring listing;
    for (const std::wstring& name : names) listing += (listing.empty() ? L"" : L" ") + name;
    EXPECT_EQ(listing, folder.Listing());
    for (const ExpectedFile& file : row.files) ExpectFileHolds(file.name, file.seeds);

    std::vector<TW_INT32> pageIndexes;
    // Each recorded save must name a file that exists. Taking the folder's length off the UTF-16
    // form of the name leaves the name relative to the folder.
    for (const SavedCall& saved : bench.saved) {
        pageIndexes.push_back(saved.pageIndex);
        EXPECT_TRUE(folder.Exists(Utf16(saved.fileName).substr(folder.Path().size())))
            << saved.fileName;
    }
    // The page indexes must match the row in the order of the saves. For example, append TIFF
    // duplex expects 0, 0, 1, 1, while multipage duplex expects 0, 1, 2, 3.
    EXPECT_THAT(pageIndexes, ElementsAreArray(row.pageIndexes));
}

// The naming rule is a table of transfer_tests.cpp; these rows show what each
// save mode and format leaves in the files.
INSTANTIATE_TEST_SUITE_P(Acquisitions, SaveModes,
                         testing::Values(EndToEndCase{"from one, BMP, duplex",
                                                      ScnSaveFromOne,
                                                      0,
                                                      true,
                                                      L"f###.bmp",
                                                      L"b###.bmp",
                                                      {},
                                                      {kColour, kGray, kColour, kBilevel},
                                                      {{L"f001.bmp", {1}},
                                                       {L"b001.bmp", {2}},
                                                       {L"f002.bmp", {3}},
                                                       {L"b002.bmp", {4}}},
                                                      {0, 0, 0, 0}},
                                         EndToEndCase{"from one, BMP chosen by format code",
                                                      ScnSaveFromOne,
                                                      1,
                                                      false,
                                                      L"x#.img",
                                                      nullptr,
                                                      {},
                                                      {kColour, kGray},
                                                      {{L"x1.img", {1}}, {L"x2.img", {2}}},
                                                      {0, 0}},
                                         EndToEndCase{"append, BMP keeps the last page",
                                                      ScnSaveAppend,
                                                      0,
                                                      false,
                                                      L"a#.bmp",
                                                      nullptr,
                                                      {},
                                                      {kColour, kColour},
                                                      {{L"a1.bmp", {2}}},
                                                      {0, 1}},
                                         EndToEndCase{"append, TIFF, duplex",
                                                      ScnSaveAppend,
                                                      4,
                                                      true,
                                                      L"f#.tif",
                                                      L"b#.tif",
                                                      {},
                                                      {kColour, kGray, kBilevel, kColour},
                                                      {{L"f1.tif", {1, 3}}, {L"b1.tif", {2, 4}}},
                                                      {0, 0, 1, 1}},
                                         EndToEndCase{"multipage, TIFF, simplex",
                                                      ScnSaveMultiPage,
                                                      4,
                                                      false,
                                                      L"m#.tif",
                                                      nullptr,
                                                      {},
                                                      {kColour, kGray, kBilevel},
                                                      {{L"m1.tif", {1, 2, 3}}},
                                                      {0, 1, 2}},
                                         EndToEndCase{"multipage, TIFF, duplex",
                                                      ScnSaveMultiPage,
                                                      4,
                                                      true,
                                                      L"f#.tif",
                                                      L"b#.tif",
                                                      {},
                                                      {kColour, kColour, kGray, kGray},
                                                      {{L"f1.tif", {1, 3}}, {L"b1.tif", {2, 4}}},
                                                      {0, 1, 2, 3}},
                                         EndToEndCase{"from one, PNG",
                                                      ScnSaveFromOne,
                                                      2,
                                                      false,
                                                      L"p#.png",
                                                      nullptr,
                                                      {},
                                                      {kColour, kGray},
                                                      {{L"p1.png", {1}}, {L"p2.png", {2}}},
                                                      {0, 0}},
                                         EndToEndCase{"from one, JPEG",
                                                      ScnSaveFromOne,
                                                      3,
                                                      true,
                                                      L"j#.jpg",
                                                      L"k#.jpg",
                                                      {},
                                                      {kColour, kGray},
                                                      {{L"j1.jpg", {1}}, {L"k1.jpg", {2}}},
                                                      {0, 0}},
                                         EndToEndCase{"append, PDF",
                                                      ScnSaveAppend,
                                                      10,
                                                      false,
                                                      L"d#.pdf",
                                                      nullptr,
                                                      {},
                                                      {kColour, kGray, kBilevel},
                                                      {{L"d1.pdf", {1, 2, 3}}},
                                                      {0, 1, 2}}));

TEST_F(EndToEnd, NumberingContinuesAcrossTwoAcquisitions) {
    OpenSource(false);
    const std::wstring path = folder.Path() + L"scan###.bmp";
    // In next-number mode, the second acquisition with the same pattern is expected to find
    // scan001 and scan002 on disk and continue at scan003.
    EXPECT_EQ(2, Acquire({kColour, kGray}, path, ScnSaveNextNumber, 0));
    EXPECT_EQ(3, Acquire({kColour, kBilevel, kColour}, path, ScnSaveNextNumber, 0));
    EXPECT_EQ(L"scan001.bmp scan002.bmp scan003.bmp scan004.bmp scan005.bmp", folder.Listing());
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        // Builds scan00<seed>.bmp, which holds only while seeds stay below 10.
        ExpectFileHolds(L"scan00" + std::to_wstring(seed) + L".bmp", {seed});
    }
    ASSERT_EQ(5u, bench.saved.size());
    // saved[2] is the first save of the second acquisition. Its imageNumber restarts at 0, while
    // its file name continues the numbering found on disk.
    EXPECT_EQ(0u, bench.saved[2].imageNumber) << "the second acquisition counts from 0";
    EXPECT_EQ(Utf8(folder.Path() + L"scan003.bmp"), bench.saved[2].fileName);
}

TEST_F(EndToEnd, MultiPageInsertsASecondAcquisitionAtTheFront) {
    OpenSource(false);
    const std::wstring path = folder.Path() + L"book.tif";
    EXPECT_EQ(2, Acquire({kColour, kGray}, path, ScnSaveMultiPage, 4));
    EXPECT_EQ(2, Acquire({kBilevel, kColour}, path, ScnSaveMultiPage, 4));
    // The second acquisition's pages, seeds 3 and 4, are expected in front of the first
    // acquisition's pages, 1 and 2, in the one file.
    ExpectFileHolds(L"book.tif", {3, 4, 1, 2});
}

TEST_F(EndToEnd, NamesOutsideAsciiReachTheDiskAndTheHost) {
    OpenSource(true);
    // The names mix accented Latin letters, CJK characters and a character outside the Basic
    // Multilingual Plane, which takes two UTF-16 units. The ## run becomes 01 in both.
    const std::wstring front = L"Vorderseite-\u00e4\u00f6\u00fc-##.bmp";
    const std::wstring back = L"\u88cf\u9762-\U0001F4C4-##.bmp";
    EXPECT_EQ(2, Acquire({kColour, kGray}, folder.Path() + front + L";" + folder.Path() + back,
                         ScnSaveFromOne, 0));
    ExpectFileHolds(L"Vorderseite-\u00e4\u00f6\u00fc-01.bmp", {1});
    ExpectFileHolds(L"\u88cf\u9762-\U0001F4C4-01.bmp", {2});
    ASSERT_EQ(2u, bench.saved.size());
    // The host is expected to receive the same names as UTF-8 bytes, with the folder converted by
    // Utf8.
    EXPECT_EQ(Utf8(folder.Path()) + "Vorderseite-\xc3\xa4\xc3\xb6\xc3\xbc-01.bmp",
              bench.saved[0].fileName);
    EXPECT_EQ(Utf8(folder.Path()) + "\xe8\xa3\x8f\xe9\x9d\xa2-\xf0\x9f\x93\x84-01.bmp",
              bench.saved[1].fileName);
}

}  // namespace
}  // namespace pagorin::test
