// Acquisitions into multi-page files (save modes 2 and 3, TIFF and PDF): the
// Wine step. Each case scans, checks what the host was told, and leaves its
// files with the pages they must hold, drawn by the scanner's own renderer,
// as expected/<file>.<position>.ppm; read_back.py then reads the files with
// Debian's own tools and compares.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/endtoend/scan_fixture.h"

namespace endtoend {
namespace {

struct Step {
    int sheets;
    int pixelType;
};

struct Told {
    const wchar_t* file;
    TW_UINT32 imageNumber;
    TW_INT32 pageIndex;
};

struct FileContent {
    const wchar_t* file;
    std::vector<ExpectedPage> pages;  // in file order
};

struct MultiPageRow {
    const char* name;
    int saveMode;
    bool duplex;
    const wchar_t* front;
    const wchar_t* back;      // L"" for none
    std::vector<Step> steps;  // one acquisition each
    std::vector<Told> told;   // every callback of all acquisitions
    std::vector<FileContent> files;
    int fileFormat = 0;
    TW_UINT16 fault = 0;
};

ExpectedPage Page(int pixelType, int sheet, bool back, int imageNumber) {
    return {pixelType, 75, TWSS_A5, sheet, back, imageNumber};
}

bool WritePpm(const std::wstring& path, const BmpImage& image) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    const bool written =
        std::fwrite(image.rgb.data(), 1, image.rgb.size(), file) == image.rgb.size();
    return std::fclose(file) == 0 && written;
}

void PrintTo(const MultiPageRow& row, std::ostream* out) {
    *out << row.name;
}

class MultiPage : public ScanTest, public testing::WithParamInterface<MultiPageRow> {};

TEST_P(MultiPage, Writes) {
    const MultiPageRow& row = GetParam();
    if (row.fault) {
        ASSERT_EQ(control->Set(row.fault, TWTY_BOOL, 1), TWRC_SUCCESS);
    }
    const Holdings before = CurrentHoldings(handle);
    for (const Step& step : row.steps) {
        Configure(step.pixelType, row.duplex, step.sheets);
        AcquireOptions options;
        options.saveMode = row.saveMode;
        options.fileFormat = row.fileFormat;
        const int images = step.sheets * (row.duplex ? 2 : 1);
        EXPECT_EQ(host.Acquire(Path(row.front, row.back), options), images);
        ASSERT_FALSE(host.TimedOut());
    }
    EXPECT_EQ(CurrentHoldings(handle), before);

    const std::vector<SavedImage>& saved = host.Saved();
    EXPECT_EQ(saved.size(), row.told.size());
    for (std::size_t i = 0; i < std::min(saved.size(), row.told.size()); ++i) {
        SCOPED_TRACE(testing::Message() << "callback " << i);
        EXPECT_EQ(saved[i].userValue, host.UserValue());
        EXPECT_EQ(saved[i].reserved, 0u);
        EXPECT_EQ(saved[i].imageNumber, row.told[i].imageNumber);
        EXPECT_EQ(saved[i].pageIndex, row.told[i].pageIndex);
        EXPECT_EQ(saved[i].fileName, WideToUtf8(File(row.told[i].file)));
    }

    std::vector<std::wstring> names;
    for (const FileContent& content : row.files) names.push_back(content.file);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FilesIn(folder), names);

    // What the reading step compares each page with.
    const std::wstring expected = File(L"expected");
    ASSERT_TRUE(CreateDirectoryW(expected.c_str(), nullptr));
    for (const FileContent& content : row.files) {
        for (std::size_t position = 0; position < content.pages.size(); ++position) {
            const BmpImage page = RenderExpected(content.pages[position]);
            ASSERT_TRUE(page.valid) << page.problem;
            ASSERT_TRUE(WritePpm(
                expected + L"\\" + content.file + L"." + std::to_wstring(position) + L".ppm",
                page));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MultiPage,
    testing::Values(
        // Save mode 2: each page after the last one in the file; the host is
        // told the position the file gave, across acquisitions.
        MultiPageRow{"AppendTwoBatchesToOneTiff",
                     ScnSaveAppend,
                     false,
                     L"book.tif",
                     L"",
                     {{2, TWPT_GRAY}, {3, TWPT_GRAY}},
                     {{L"book.tif", 0, 0},
                      {L"book.tif", 1, 1},
                      {L"book.tif", 0, 2},
                      {L"book.tif", 1, 3},
                      {L"book.tif", 2, 4}},
                     {{L"book.tif",
                       {Page(TWPT_GRAY, 1, false, 1), Page(TWPT_GRAY, 2, false, 2),
                        Page(TWPT_GRAY, 1, false, 1), Page(TWPT_GRAY, 2, false, 2),
                        Page(TWPT_GRAY, 3, false, 3)}}}},
        MultiPageRow{
            "AppendFrontAndBackPdfs",
            ScnSaveAppend,
            true,
            L"front.pdf",
            L"back.pdf",
            {{2, TWPT_GRAY}},
            {{L"front.pdf", 0, 0}, {L"back.pdf", 1, 0}, {L"front.pdf", 2, 1}, {L"back.pdf", 3, 1}},
            {{L"front.pdf", {Page(TWPT_GRAY, 1, false, 1), Page(TWPT_GRAY, 2, false, 3)}},
             {L"back.pdf", {Page(TWPT_GRAY, 1, true, 2), Page(TWPT_GRAY, 2, true, 4)}}}},
        // Save mode 3: each image inserted at its place in the batch.
        MultiPageRow{"MultiPageDuplexPdf",
                     ScnSaveMultiPage,
                     true,
                     L"batch.pdf",
                     L"",
                     {{2, TWPT_RGB}},
                     {{L"batch.pdf", 0, 0},
                      {L"batch.pdf", 1, 1},
                      {L"batch.pdf", 2, 2},
                      {L"batch.pdf", 3, 3}},
                     {{L"batch.pdf",
                       {Page(TWPT_RGB, 1, false, 1), Page(TWPT_RGB, 1, true, 2),
                        Page(TWPT_RGB, 2, false, 3), Page(TWPT_RGB, 2, true, 4)}}}},
        // With a back pattern the position is still the image's place in the
        // batch, so each side's file fills from its start.
        MultiPageRow{
            "MultiPageFrontAndBackTiffs",
            ScnSaveMultiPage,
            true,
            L"front.tif",
            L"back.tif",
            {{3, TWPT_BW}},
            {{L"front.tif", 0, 0},
             {L"back.tif", 1, 1},
             {L"front.tif", 2, 2},
             {L"back.tif", 3, 3},
             {L"front.tif", 4, 4},
             {L"back.tif", 5, 5}},
            {{L"front.tif",
              {Page(TWPT_BW, 1, false, 1), Page(TWPT_BW, 2, false, 3), Page(TWPT_BW, 3, false, 5)}},
             {L"back.tif",
              {Page(TWPT_BW, 1, true, 2), Page(TWPT_BW, 2, true, 4), Page(TWPT_BW, 3, true, 6)}}}},
        // A second acquisition in save mode 3 puts its pages at their places
        // again, in front of the earlier ones.
        MultiPageRow{"MultiPageSecondBatchGoesInFront",
                     ScnSaveMultiPage,
                     false,
                     L"stack.tif",
                     L"",
                     {{2, TWPT_RGB}, {1, TWPT_GRAY}},
                     {{L"stack.tif", 0, 0}, {L"stack.tif", 1, 1}, {L"stack.tif", 0, 0}},
                     {{L"stack.tif",
                       {Page(TWPT_GRAY, 1, false, 1), Page(TWPT_RGB, 1, false, 1),
                        Page(TWPT_RGB, 2, false, 2)}}}},
        // Format codes: Group 4 for black and white; a PDF without JPEG.
        MultiPageRow{"GroupFourTiffByFormatCode",
                     ScnSaveMultiPage,
                     false,
                     L"g4.tif",
                     L"",
                     {{2, TWPT_BW}},
                     {{L"g4.tif", 0, 0}, {L"g4.tif", 1, 1}},
                     {{L"g4.tif", {Page(TWPT_BW, 1, false, 1), Page(TWPT_BW, 2, false, 2)}}},
                     5},
        MultiPageRow{
            "LosslessPdfByFormatCode",
            ScnSaveMultiPage,
            false,
            L"lossless.pdf",
            L"",
            {{2, TWPT_RGB}},
            {{L"lossless.pdf", 0, 0}, {L"lossless.pdf", 1, 1}},
            {{L"lossless.pdf", {Page(TWPT_RGB, 1, false, 1), Page(TWPT_RGB, 2, false, 2)}}},
            10},
        // Bitmap handles from the source end up in a multi-page file too.
        MultiPageRow{
            "BitmapHandlesIntoOnePdf",
            ScnSaveMultiPage,
            false,
            L"bitmaps.pdf",
            L"",
            {{2, TWPT_GRAY}},
            {{L"bitmaps.pdf", 0, 0}, {L"bitmaps.pdf", 1, 1}},
            {{L"bitmaps.pdf", {Page(TWPT_GRAY, 1, false, 1), Page(TWPT_GRAY, 2, false, 2)}}},
            0,
            VSCAP_NATIVEASBITMAP}),
    [](const testing::TestParamInfo<MultiPageRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace endtoend
