// Blank-page skipping end to end: a duplex batch of single-sided sheets from
// the virtual scanner, whose backs come out empty in each of its ways
// (PAGORIN_SCANNER_BLANK_BACKS=8), scanned with ordinal 34 on. The files
// kept are exactly the fronts, numbered without gaps, as JPEG, TIFF, PDF and
// BMP files; every back is told to the host as skipped.
#include <windows.h>

#include <string>
#include <vector>

#include "imvara.h"
#include "tests/endtoend/scan_fixture.h"

namespace endtoend {
namespace {

constexpr int kSheets = 7;  // one back of each kind

struct BlankRow {
    const char* name;
    int saveMode;
    const wchar_t* front;
    const wchar_t* back;  // L"" for none
    std::vector<std::wstring> files;
    const char* magic;  // the first bytes of every file
};

void PrintTo(const BlankRow& row, std::ostream* out) {
    *out << row.name;
}

class BlankBacks : public ScanTest, public testing::WithParamInterface<BlankRow> {
protected:
    // The scanner reads its environment at the open.
    void SetUp() override {
        SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_BLANKBACKS, "8");
        ScanTest::SetUp();
    }
    void TearDown() override { SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_BLANKBACKS, nullptr); }
};

TEST_P(BlankBacks, KeepExactlyTheFrontsNumberedWithoutGaps) {
    const BlankRow& row = GetParam();
    Configure(TWPT_RGB, true, kSheets);
    ASSERT_EQ(ScnSetBlankPageSkip(handle, ScnBlankLevelDefault), TWRC_SUCCESS);
    AcquireOptions options;
    options.saveMode = row.saveMode;
    EXPECT_EQ(host.Acquire(Path(row.front, row.back), options), 2 * kSheets)
        << "every side is transferred, the skipped ones too";
    ASSERT_FALSE(host.TimedOut());

    // Each back told as skipped, with no name; each front saved in turn.
    std::vector<std::string> told, expected;
    for (const SavedImage& image : host.Told()) {
        told.push_back(std::to_string(image.imageNumber) + " " + std::to_string(image.reserved) +
                       " " + std::to_string(image.pageIndex) + " " + image.fileName);
    }
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        const std::wstring file =
            row.files.size() == 1 ? row.files[0] : row.files[static_cast<std::size_t>(sheet)];
        const int pageIndex = row.saveMode == ScnSaveMultiPage ? sheet : 0;
        expected.push_back(std::to_string(2 * sheet) + " 0 " + std::to_string(pageIndex) + " " +
                           WideToUtf8(File(file)));
        expected.push_back(std::to_string(2 * sheet + 1) + " " + std::to_string(ScnSkippedBlank) +
                           " 0 ");
    }
    EXPECT_EQ(told, expected);

    EXPECT_EQ(FilesIn(folder), row.files);
    for (const std::wstring& file : row.files) {
        EXPECT_EQ(FileBytes(File(file)).rfind(row.magic, 0), 0u) << WideToUtf8(file);
    }
    if (row.saveMode == ScnSaveMultiPage) {
        ImvFileInfo info{};
        ASSERT_EQ(ImvInspectFile(File(row.files[0]).c_str(), &info), ImvOk);
        EXPECT_EQ(info.imageCount, kSheets) << "no place for a skipped page";
    }
    if (std::string(row.magic) == "BM") {
        for (int sheet = 0; sheet < kSheets; ++sheet) {
            ExpectedPage front;
            front.pageNumber = sheet + 1;
            front.imageNumber = 2 * sheet + 1;
            EXPECT_TRUE(BmpHoldsPage(File(row.files[static_cast<std::size_t>(sheet)]), front))
                << "sheet " << sheet + 1;
        }
    }
}

std::vector<std::wstring> Numbered(const std::wstring& stem, const std::wstring& extension) {
    std::vector<std::wstring> names;
    for (int number = 1; number <= kSheets; ++number) {
        names.push_back(stem + L"00" + std::to_wstring(number) + extension);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BlankBacks,
    testing::Values(BlankRow{"JpegFrontAndBackPatterns", ScnSaveFromOne, L"page###.jpg",
                             L"back###.jpg", Numbered(L"page", L".jpg"), "\xFF\xD8\xFF"},
                    // Without a back pattern every side would take the next number.
                    BlankRow{"TiffOnePattern", ScnSaveFromOne, L"scan###.tif", L"",
                             Numbered(L"scan", L".tif"), "II*"},
                    BlankRow{
                        "PdfMultiPage", ScnSaveMultiPage, L"all.pdf", L"", {L"all.pdf"}, "%PDF"},
                    BlankRow{"BmpFrontAndBackPatterns", ScnSaveFromOne, L"page###.bmp",
                             L"back###.bmp", Numbered(L"page", L".bmp"), "BM"}),
    [](const testing::TestParamInfo<BlankRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace endtoend
