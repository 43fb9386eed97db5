// Acquisitions in the compressed mode (ScnTransferCompressed) into every kind
// of target: the Wine step. Each case scans, checks what the host was told,
// and leaves beside its files what each page must be: the stream the
// scanner sent for it (expected/<file>.<position>.jpg or .g4, made here by
// the scanner's own coder from the page its renderer draws) and the page
// itself (.ppm). compressed_read_back.py then reads the files with Debian's
// tools: streams kept byte for byte where the target takes them, and every
// page decoding to the source's pixels.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compressed_strips.h"
#include "page_renderer.h"
#include "tests/endtoend/scan_fixture.h"

namespace endtoend {
namespace {

struct Batch {
    int sheets;
    int saveMode;
};

struct FilePages {
    std::wstring file;
    std::vector<int> sheets;  // in file order; each batch starts again at sheet 1
};

struct CompressedRow {
    std::string name;
    int pixelType;
    std::wstring pattern;
    int fileFormat;  // the host's code, 0 by extension
    std::vector<Batch> batches;
    std::vector<FilePages> files;
};

void PrintTo(const CompressedRow& row, std::ostream* out) {
    *out << row.name;
}

// The stream the scanner sends for a sheet's front in a batch: its page at
// the test's settings, drawn and coded as the scanner does.
std::vector<std::uint8_t> SourceStream(int pixelType, int sheet) {
    vscanner::ScanSettings settings;
    settings.pixelType = pixelType == TWPT_BW     ? vscanner::PixelType::BlackWhite
                         : pixelType == TWPT_GRAY ? vscanner::PixelType::Gray
                                                  : vscanner::PixelType::Rgb;
    settings.xDpi = settings.yDpi = 75;
    settings.paper = {5827, 8268};  // A5
    vscanner::PageContent content;
    content.pageNumber = sheet;
    content.side = vscanner::Side::Front;
    content.imageNumber = sheet;
    vscanner::DibLayout layout;
    std::vector<std::uint8_t> stream;
    if (!vscanner::LayoutPage(settings, &layout)) return stream;
    std::vector<std::uint8_t> rows(layout.pixelBytes);
    vscanner::RenderPage(layout, settings, content, vscanner::RowOrder::TopDown, rows.data());
    vscanner::CompressPage(layout, rows.data(), pixelType == TWPT_BW ? TWCP_GROUP4 : TWCP_JPEG,
                           &stream);
    return stream;
}

bool WriteBytes(const std::wstring& path, const void* data, std::size_t size) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::vector<std::uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<std::uint8_t> bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return bytes;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

class CompressedFiles : public ScanTest, public testing::WithParamInterface<CompressedRow> {};

TEST_P(CompressedFiles, Write) {
    const CompressedRow& row = GetParam();
    ASSERT_EQ(ScnSetTransferMode(handle, ScnTransferCompressed), TWRC_SUCCESS);
    const Holdings before = CurrentHoldings(handle);
    std::size_t images = 0;
    for (const Batch& batch : row.batches) {
        Configure(row.pixelType, false, batch.sheets);
        AcquireOptions options;
        options.saveMode = batch.saveMode;
        options.fileFormat = row.fileFormat;
        EXPECT_EQ(host.Acquire(Path(row.pattern), options), batch.sheets);
        ASSERT_FALSE(host.TimedOut());
        images += static_cast<std::size_t>(batch.sheets);
    }
    EXPECT_EQ(CurrentHoldings(handle), before);
    EXPECT_EQ(host.Saved().size(), images);
    for (const SavedImage& failed : host.Failed())
        ADD_FAILURE() << "image " << failed.imageNumber << " not saved: reason " << failed.reserved;

    std::vector<std::wstring> names;
    for (const FilePages& content : row.files) names.push_back(content.file);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FilesIn(folder), names);

    const std::wstring expected = File(L"expected");
    ASSERT_TRUE(CreateDirectoryW(expected.c_str(), nullptr));
    const wchar_t* kind = row.pixelType == TWPT_BW ? L".g4" : L".jpg";
    for (const FilePages& content : row.files) {
        for (std::size_t position = 0; position < content.sheets.size(); ++position) {
            const int sheet = content.sheets[position];
            const std::vector<std::uint8_t> stream = SourceStream(row.pixelType, sheet);
            ASSERT_FALSE(stream.empty());
            const std::wstring stem =
                expected + L"\\" + content.file + L"." + std::to_wstring(position);
            ASSERT_TRUE(WriteBytes(stem + kind, stream.data(), stream.size()));
            const BmpImage page = RenderExpected({row.pixelType, 75, TWSS_A5, sheet, false, sheet});
            ASSERT_TRUE(page.valid) << page.problem;
            const std::string header =
                "P6\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
            std::vector<std::uint8_t> ppm(header.begin(), header.end());
            ppm.insert(ppm.end(), page.rgb.begin(), page.rgb.end());
            ASSERT_TRUE(WriteBytes(stem + L".ppm", ppm.data(), ppm.size()));
            // A JPEG page into a JPEG file is the source's stream itself.
            const std::wstring name = content.file;
            if (row.pixelType != TWPT_BW && name.size() > 4 &&
                name.compare(name.size() - 4, 4, L".jpg") == 0) {
                EXPECT_TRUE(ReadBytes(File(name)) == stream)
                    << WideToUtf8(name) << " is not the stream the scanner sent";
            }
        }
    }
}

// The targets that take the stream as it is, and those that decode it once.
// Each batch reloads the feeder, so its pages start again at sheet 1; save
// mode 3 puts a second batch's page in front.
// Besides them, every host format code with every pixel type: a batch of
// two sheets, appended where the format holds pages, else one file each.
std::vector<CompressedRow> EveryFormatAndPixelType() {
    struct Format {
        int code;
        const wchar_t* extension;
        bool pages;  // a document of pages
    };
    const Format formats[] = {{1, L"bmp", false}, {2, L"png", false}, {3, L"jpg", false},
                              {4, L"tif", true},  {5, L"tif", true},  {6, L"tif", true},
                              {7, L"tif", true},  {8, L"tif", true},  {9, L"pdf", true},
                              {10, L"pdf", true}};
    const struct {
        const char* name;
        int pixelType;
    } types[] = {{"BlackAndWhite", TWPT_BW}, {"Gray", TWPT_GRAY}, {"Colour", TWPT_RGB}};
    std::vector<CompressedRow> rows;
    for (const Format& format : formats) {
        for (const auto& type : types) {
            const std::wstring extension = format.extension;
            CompressedRow row;
            row.name = "Code" + std::to_string(format.code) + type.name;
            row.pixelType = type.pixelType;
            row.fileFormat = format.code;
            if (format.pages) {
                row.pattern = L"doc." + extension;
                row.batches = {{2, ScnSaveAppend}};
                row.files = {{L"doc." + extension, {1, 2}}};
            } else {
                row.pattern = L"page-#." + extension;
                row.batches = {{2, ScnSaveFromOne}};
                row.files = {{L"page-1." + extension, {1}}, {L"page-2." + extension, {2}}};
            }
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<CompressedRow> AllRows(std::vector<CompressedRow> rows) {
    for (CompressedRow& row : EveryFormatAndPixelType()) rows.push_back(std::move(row));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CompressedFiles,
    testing::ValuesIn(AllRows(
        {CompressedRow{"JpegFilesColour",
                       TWPT_RGB,
                       L"page-#.jpg",
                       0,
                       {{2, ScnSaveFromOne}},
                       {{L"page-1.jpg", {1}}, {L"page-2.jpg", {2}}}},
         CompressedRow{"JpegFileGray",
                       TWPT_GRAY,
                       L"gray-#.jpg",
                       0,
                       {{1, ScnSaveFromOne}},
                       {{L"gray-1.jpg", {1}}}},
         CompressedRow{"PdfColourAppendedAndInserted",
                       TWPT_RGB,
                       L"book.pdf",
                       0,
                       {{2, ScnSaveAppend}, {1, ScnSaveMultiPage}},
                       {{L"book.pdf", {1, 1, 2}}}},
         CompressedRow{
             "PdfGray", TWPT_GRAY, L"book.pdf", 9, {{2, ScnSaveAppend}}, {{L"book.pdf", {1, 2}}}},
         CompressedRow{"PdfBlackAndWhiteAppendedAndInserted",
                       TWPT_BW,
                       L"book.pdf",
                       0,
                       {{2, ScnSaveAppend}, {1, ScnSaveMultiPage}},
                       {{L"book.pdf", {1, 1, 2}}}},
         CompressedRow{"LosslessPdfBlackAndWhite",
                       TWPT_BW,
                       L"flate.pdf",
                       10,
                       {{2, ScnSaveAppend}},
                       {{L"flate.pdf", {1, 2}}}},
         CompressedRow{"GroupFourTiffAppendedAndInserted",
                       TWPT_BW,
                       L"book.tif",
                       0,
                       {{2, ScnSaveAppend}, {1, ScnSaveMultiPage}},
                       {{L"book.tif", {1, 1, 2}}}},
         CompressedRow{"TiffJpegFormatBlackAndWhite",
                       TWPT_BW,
                       L"jpeg.tif",
                       8,
                       {{2, ScnSaveAppend}},
                       {{L"jpeg.tif", {1, 2}}}},
         // Decoded once, then encoded as any page.
         CompressedRow{"PngFromColour",
                       TWPT_RGB,
                       L"page-#.png",
                       0,
                       {{1, ScnSaveFromOne}},
                       {{L"page-1.png", {1}}}},
         CompressedRow{"LzwTiffFromGray",
                       TWPT_GRAY,
                       L"lzw.tif",
                       6,
                       {{2, ScnSaveAppend}, {1, ScnSaveMultiPage}},
                       {{L"lzw.tif", {1, 1, 2}}}},
         CompressedRow{"LosslessPdfFromColour",
                       TWPT_RGB,
                       L"flate.pdf",
                       10,
                       {{2, ScnSaveAppend}},
                       {{L"flate.pdf", {1, 2}}}},
         CompressedRow{"BmpFromBlackAndWhite",
                       TWPT_BW,
                       L"page-#.bmp",
                       0,
                       {{1, ScnSaveFromOne}},
                       {{L"page-1.bmp", {1}}}},
         CompressedRow{"LzwTiffFromBlackAndWhite",
                       TWPT_BW,
                       L"lzw.tif",
                       6,
                       {{2, ScnSaveAppend}},
                       {{L"lzw.tif", {1, 2}}}}})),
    [](const testing::TestParamInfo<CompressedRow>& info) { return info.param.name; });

}  // namespace
}  // namespace endtoend
