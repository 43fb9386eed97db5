// The compressed mode (ScnTransferCompressed) where a page must not be
// written: streams cut short, claiming more than the buffer, or never
// ending bring one failure callback each while the batch goes on and the
// document keeps the pages it had; a source without the capability sends
// its pages uncompressed, which are saved as in the memory mode; blank
// compressed pages are judged and skipped.
#include <string>
#include <utility>
#include <vector>

#include "imvara.h"
#include "tests/endtoend/scan_fixture.h"

namespace endtoend {
namespace {

using Environment = std::vector<std::pair<const char*, const char*>>;

// The scanner reads its environment at the open: each test sets it first.
class CompressedScan : public ScanTest {
protected:
    void Open(const Environment& environment) {
        for (const auto& [name, value] : environment) {
            SetEnvironmentVariableA(name, value);
            set_.push_back(name);
        }
        ASSERT_NO_FATAL_FAILURE(ScanTest::SetUp());
        ASSERT_EQ(ScnSetTransferMode(handle, ScnTransferCompressed), TWRC_SUCCESS);
    }
    void SetUp() override {}
    void TearDown() override {
        for (const char* name : set_) SetEnvironmentVariableA(name, nullptr);
    }
    // Every callback as "imageNumber reason pageIndex".
    std::vector<std::string> Told() const {
        std::vector<std::string> told;
        for (const SavedImage& image : host.Told())
            told.push_back(std::to_string(image.imageNumber) + " " +
                           std::to_string(image.reserved) + " " + std::to_string(image.pageIndex));
        return told;
    }
    int PagesOf(const std::wstring& file) const {
        ImvFileInfo info{};
        return ImvInspectFile(File(file).c_str(), &info) == ImvOk ? info.imageCount : 0;
    }

private:
    std::vector<const char*> set_;
};

struct FaultRow {
    const char* name;
    const char* fault;  // PAGORIN_SCANNER_COMPRESSED_FAULT
    int pixelType;
    const wchar_t* pattern;
    int saveMode;
    int sheets;
    std::vector<std::string> told;
    std::vector<std::wstring> files;
    int pages;  // of the one document, 0 for one file a page
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class FaultyStreams : public CompressedScan, public testing::WithParamInterface<FaultRow> {};

TEST_P(FaultyStreams, FailTheirPageAlone) {
    const FaultRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open({{VIRTUAL_SCANNER_ENV_COMPRESSEDFAULT, row.fault}}));
    const Holdings before = CurrentHoldings(handle);
    Configure(row.pixelType, false, row.sheets);
    AcquireOptions options;
    options.saveMode = row.saveMode;
    EXPECT_EQ(host.Acquire(Path(row.pattern), options), row.sheets);
    ASSERT_FALSE(host.TimedOut());
    EXPECT_EQ(Told(), row.told);
    EXPECT_EQ(FilesIn(folder), row.files);
    if (row.pages) {
        EXPECT_EQ(PagesOf(row.files[0]), row.pages);
    }
    EXPECT_EQ(CurrentHoldings(handle), before);
}

const std::string kBadImage = std::to_string(ScnFailBadImage);

INSTANTIATE_TEST_SUITE_P(Compressed, FaultyStreams,
                         testing::Values(
                             // A JPEG without its end, between two good pages of a PDF.
                             FaultRow{"TruncatedJpegIntoPdf",
                                      "truncated:2",
                                      TWPT_RGB,
                                      L"book.pdf",
                                      ScnSaveAppend,
                                      3,
                                      {"0 0 0", "1 " + kBadImage + " 1", "2 0 1"},
                                      {L"book.pdf"},
                                      2},
                             // A Group 4 stream cut short, which the TIFF would keep as it is.
                             FaultRow{"TruncatedGroupFourIntoTiff",
                                      "truncated:2",
                                      TWPT_BW,
                                      L"book.tif",
                                      ScnSaveAppend,
                                      3,
                                      {"0 0 0", "1 " + kBadImage + " 1", "2 0 1"},
                                      {L"book.tif"},
                                      2},
                             FaultRow{"OverlongStripIntoJpegFiles",
                                      "overlong",
                                      TWPT_GRAY,
                                      L"page-#.jpg",
                                      ScnSaveFromOne,
                                      2,
                                      {"0 " + kBadImage + " 0", "1 0 0"},
                                      {L"page-2.jpg"},
                                      0},
                             // Bytes past the stream for ever: given up at the library's bound.
                             FaultRow{"EndlessStreamIntoPdf",
                                      "endless",
                                      TWPT_GRAY,
                                      L"book.pdf",
                                      ScnSaveAppend,
                                      2,
                                      {"0 " + kBadImage + " 0", "1 0 0"},
                                      {L"book.pdf"},
                                      1}),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

// A source that does not report ICAP_COMPRESSION is asked for nothing and
// sends its strips uncompressed: the pages the scanner drew, as in the
// memory mode.
TEST_F(CompressedScan, WithoutTheSourcesCompressionSavesThePagesUncompressed) {
    ASSERT_NO_FATAL_FAILURE(Open({{VIRTUAL_SCANNER_ENV_UNREPORTED, "0x0100"}}));
    for (int pixelType : {TWPT_BW, TWPT_GRAY, TWPT_RGB}) {
        SCOPED_TRACE(testing::Message() << "pixel type " << pixelType);
        host.Forget();
        Configure(pixelType, false, 1);
        const std::wstring name = L"type" + std::to_wstring(pixelType) + L".bmp";
        ASSERT_EQ(host.Acquire(Path(name), {ScnSaveFromOne}), 1);
        ASSERT_EQ(host.Saved().size(), 1u);
        ExpectedPage page;
        page.pixelType = pixelType;
        EXPECT_TRUE(BmpHoldsPage(File(name), page));
    }
}

// Blank backs that came compressed are decoded for the judgement and left
// out; the fronts are saved.
TEST_F(CompressedScan, BlankCompressedPagesAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(Open({{VIRTUAL_SCANNER_ENV_BLANKBACKS, "1"}}));
    ASSERT_EQ(ScnSetBlankPageSkip(handle, ScnBlankLevelDefault), TWRC_SUCCESS);
    for (int pixelType : {TWPT_BW, TWPT_RGB}) {
        SCOPED_TRACE(testing::Message() << "pixel type " << pixelType);
        host.Forget();
        Configure(pixelType, true, 2);
        const std::wstring name = L"type" + std::to_wstring(pixelType) + L".pdf";
        ASSERT_EQ(host.Acquire(Path(name), {ScnSaveAppend}), 4);
        const std::string skipped = std::to_string(ScnSkippedBlank);
        EXPECT_EQ(Told(), (std::vector<std::string>{"0 0 0", "1 " + skipped + " 0", "2 0 1",
                                                    "3 " + skipped + " 0"}));
        EXPECT_EQ(PagesOf(name), 2);
    }
}

}  // namespace
}  // namespace endtoend
