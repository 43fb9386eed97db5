// Every format through the exports: ordinal 51 on what ordinal 63 wrote,
// page counts after append and insert, and existing files that cannot be
// extended, which stay byte for byte as they were.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/imvara/imvara_test_support.h"

namespace imvara_test {
namespace {

void Put(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(Narrow(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct InspectRow {
    int format;
    const wchar_t* extension;
    MatrixKind kind;
    int kindReported;  // ImvFileInfo.format
    int bits;
    bool resolution;  // the file carries 300 x 200 dpi
};

class ImvaraInspectWritten : public ::testing::TestWithParam<InspectRow> {};

TEST_P(ImvaraInspectWritten, ReportsWhatWasWritten) {
    const InspectRow& row = GetParam();
    const MatrixFixture fixture = MakeMatrixFixture(row.kind);
    pagorin::UniqueGlobal image = Import(fixture.dib);
    ASSERT_TRUE(image);
    TempFolder folder;
    const std::wstring name = folder / (std::wstring(L"page.") + row.extension);
    ASSERT_EQ(Write(name, image.get(), row.format, ImvReplace), ImvOk);
    ImvFileInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.format, row.kindReported);
    EXPECT_EQ(info.width, fixture.width);
    EXPECT_EQ(info.height, fixture.height);
    EXPECT_EQ(info.bitsPerPixel, row.bits);
    EXPECT_EQ(info.xDotsPerMeter, row.resolution ? 11811 : 0);
    EXPECT_EQ(info.yDotsPerMeter, row.resolution ? 7874 : 0);
    EXPECT_EQ(info.fileSize, ReadAll(name).size());
    EXPECT_EQ(info.imageCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, ImvaraInspectWritten,
    ::testing::Values(InspectRow{-1, L"png", MatrixKind::Colour, ImvFormatPng, 24, true},
                      InspectRow{-1, L"png", MatrixKind::InkSetBlack, ImvFormatPng, 1, true},
                      InspectRow{-1, L"png", MatrixKind::Palette, ImvFormatPng, 8, true},
                      InspectRow{1, L"jpg", MatrixKind::Colour, ImvFormatJpeg, 24, true},
                      InspectRow{1, L"jpg", MatrixKind::InkSetWhite, ImvFormatJpeg, 8, true},
                      InspectRow{2, L"tif", MatrixKind::Gray, ImvFormatTiff, 8, true},
                      InspectRow{3, L"tif", MatrixKind::InkSetBlack, ImvFormatTiff, 1, true},
                      InspectRow{4, L"tif", MatrixKind::Palette, ImvFormatTiff, 8, true},
                      InspectRow{5, L"tif", MatrixKind::Colour, ImvFormatTiff, 24, true},
                      InspectRow{6, L"tif", MatrixKind::Colour, ImvFormatTiff, 24, true},
                      InspectRow{7, L"pdf", MatrixKind::Colour, ImvFormatPdfFlate, 24, true},
                      InspectRow{7, L"pdf", MatrixKind::InkSetWhite, ImvFormatPdfFlate, 1, true},
                      InspectRow{8, L"pdf", MatrixKind::Gray, ImvFormatPdfFlate, 8, true},
                      InspectRow{8, L"pdf", MatrixKind::Palette, ImvFormatPdfFlate, 8, true},
                      InspectRow{0, L"TIFF", MatrixKind::Gray, ImvFormatTiff, 8, true},
                      InspectRow{0, L"Pdf", MatrixKind::Colour, ImvFormatPdfFlate, 24, true},
                      InspectRow{0, L"JPEG", MatrixKind::Gray, ImvFormatJpeg, 8, true},
                      InspectRow{0, L"txt", MatrixKind::Colour, ImvFormatBmp, 24, true}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// The quality setting reaches the JPEG encoder, in JPEG files and inside
// TIFF and PDF; a cut JPEG is not one ordinal 51 reads.
TEST(ImvaraJpegQuality, ChangesTheCompressedSize) {
    TempFolder folder;
    // Detail that compresses differently at each quality.
    pagorin::UniqueGlobal colour = Import(RgbFixture(24, false, 64, 48).dib);
    for (auto [format, file] : {std::pair{1, L"q.jpg"}, {6, L"q.tif"}, {7, L"q.pdf"}}) {
        ASSERT_EQ(Write(folder / file, colour.get(), format, ImvReplace, 0, 5), ImvOk);
        const std::size_t low = ReadAll(folder / file).size();
        ASSERT_EQ(Write(folder / file, colour.get(), format, ImvReplace, 0, 100), ImvOk);
        const std::size_t high = ReadAll(folder / file).size();
        EXPECT_GT(high, low * 3 / 2) << "format " << format;
    }
    std::vector<std::uint8_t> jpeg = ReadAll(folder / L"q.jpg");
    jpeg.resize(jpeg.size() - 100);
    Put(folder / L"cut.jpg", jpeg);
    ImvFileInfo info;
    EXPECT_NE(ImvInspectFile((folder / L"cut.jpg").c_str(), &info), ImvOk);
}

// Append and insert count pages; ordinal 51 reports the count, which the
// DLL passes on as the page index of an appended page.
class ImvaraMultipage : public ::testing::TestWithParam<int> {};

TEST_P(ImvaraMultipage, AppendAndInsertCountPages) {
    const int format = GetParam();
    TempFolder folder;
    const std::wstring name = folder / (format >= 7 ? L"doc.pdf" : L"doc.tif");
    pagorin::UniqueGlobal colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    pagorin::UniqueGlobal ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    ImvFileInfo info;
    EXPECT_NE(ImvInspectFile(name.c_str(), &info), ImvOk);
    // Insert into a missing file creates it.
    ASSERT_EQ(Write(name, colour.get(), format, ImvInsert, 5), ImvOk);
    for (int page = 2; page <= 6; ++page) {
        ASSERT_EQ(Write(name, page % 2 ? ink.get() : colour.get(), format,
                        page < 5 ? ImvAppend : ImvInsert, page == 5 ? 0 : 1000),
                  ImvOk);
        ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
        EXPECT_EQ(info.imageCount, page);
    }
    // The first page is the ink page inserted at 0.
    EXPECT_EQ(info.bitsPerPixel, 1);
    EXPECT_EQ(info.width, 61);
    // Replace starts over.
    ASSERT_EQ(Write(name, colour.get(), format, ImvReplace), ImvOk);
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.imageCount, 1);
    EXPECT_EQ(folder.Entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TiffAndPdf, ImvaraMultipage, ::testing::Values(2, 3, 6, 7, 8));

// ---- files that cannot be extended ------------------------------------------

std::vector<std::uint8_t> Text(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> Written(int format, int pages) {
    TempFolder folder;
    const std::wstring name = folder / L"source";
    pagorin::UniqueGlobal colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    for (int i = 0; i < pages; ++i) Write(name, colour.get(), format, ImvAppend);
    return ReadAll(name);
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// A PDF whose cross-reference stream lists every object as free: the
// catalog it names is nowhere.
std::vector<std::uint8_t> XrefStreamWithoutObjects() {
    std::string pdf =
        "%PDF-1.5\n1 0 obj\n<</Type /Catalog /Pages 2 0 R>>\nendobj\n"
        "2 0 obj\n<</Type /Pages /Kids [] /Count 0>>\nendobj\n";
    const std::size_t xref = pdf.size();
    pdf += "3 0 obj\n<</Type /XRef /Size 4 /Root 1 0 R /W [1 2 1] /Length 16>>\nstream\n";
    pdf += std::string(16, '\0') + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return Text(pdf);
}

std::vector<std::uint8_t> Replaced(std::vector<std::uint8_t> bytes, const std::string& from,
                                   const std::string& to) {
    std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.rfind(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return Text(text);
}

struct Unextendable {
    const char* name;
    int format;
    std::vector<std::uint8_t> (*make)();
};

class ImvaraUnextendable : public ::testing::TestWithParam<Unextendable> {};

TEST_P(ImvaraUnextendable, StaysAsItWasAndTheWriteFails) {
    const Unextendable& row = GetParam();
    const std::vector<std::uint8_t> before = row.make();
    ASSERT_FALSE(before.empty());
    TempFolder folder;
    const std::wstring name = folder / (row.format >= 7 ? L"old.pdf" : L"old.tif");
    Put(name, before);
    pagorin::UniqueGlobal ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    for (auto [mode, position] :
         {std::pair{ImvAppend, 0}, {ImvInsert, 0}, {ImvInsert, 1}, {ImvInsert, 100}}) {
        EXPECT_NE(Write(name, ink.get(), row.format, mode, position), ImvOk)
            << "mode " << mode << " at " << position;
        EXPECT_EQ(ReadAll(name), before) << "mode " << mode << " at " << position;
    }
    EXPECT_EQ(folder.Entries(), std::vector<std::wstring>{name.substr(folder.Path().size())});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImvaraUnextendable,
    ::testing::Values(
        Unextendable{"text", 3, [] { return Text("not a picture at all\n"); }},
        Unextendable{"png_named_tif", 3, [] { return Written(-1, 1); }},
        Unextendable{"pdf_named_tif", 3, [] { return Written(7, 1); }},
        Unextendable{"tiff_cut_in_last_directory", 3,
                     [] {
                         auto file = Written(4, 2);
                         return Cut(file, file.size() - 6);
                     }},
        Unextendable{"tiff_cut_in_strips", 2,
                     [] {
                         auto file = Written(2, 1);
                         return Cut(file, file.size() / 2);
                     }},
        Unextendable{"bigtiff_header", 3,
                     [] {
                         auto file = Written(3, 1);
                         file[2] = 43;
                         return file;
                     }},
        Unextendable{"tiff_directory_loop", 3,
                     [] {
                         auto file = Written(3, 2);
                         // The second directory points back at the first.
                         std::uint32_t first;
                         std::memcpy(&first, &file[4], 4);
                         std::uint32_t second;
                         std::memcpy(&second,
                                     &file[first + 2 + 12 * (file[first] | file[first + 1] << 8)],
                                     4);
                         const std::size_t next =
                             second + 2 + 12 * (file[second] | file[second + 1] << 8);
                         std::memcpy(&file[next], &first, 4);
                         return file;
                     }},
        Unextendable{"tiff_named_pdf", 7, [] { return Written(3, 1); }},
        // Cut before its first revision was whole: nothing to extend.
        Unextendable{"pdf_without_a_whole_revision", 7,
                     [] {
                         auto file = Written(7, 1);
                         return Cut(file, file.size() - 30);
                     }},
        Unextendable{"pdf_startxref_to_nowhere", 8,
                     [] { return Replaced(Written(8, 1), "startxref\n", "startxref\n9"); }},
        Unextendable{"pdf_prev_loop", 7,
                     [] {
                         auto file = Written(7, 2);
                         std::string text(file.begin(), file.end());
                         const std::size_t start = text.rfind("startxref\n") + 10;
                         const std::string last =
                             text.substr(start, text.find('\n', start) - start);
                         const std::size_t prev = text.rfind("/Prev ") + 6;
                         const std::size_t end = text.find_first_not_of("0123456789", prev);
                         // Same length, so the offsets stay right: pad with leading zeros.
                         std::string loop = last;
                         while (loop.size() < end - prev) loop = "0" + loop;
                         text.replace(prev, end - prev, loop);
                         return Text(text);
                     }},
        Unextendable{
            "pdf_encrypted", 8,
            [] { return Replaced(Written(8, 1), "/Root 1 0 R", "/Root 1 0 R /Encrypt 9 0 R"); }},
        Unextendable{"pdf_xref_stream_without_objects", 7, XrefStreamWithoutObjects},
        Unextendable{"pdf_root_not_a_catalog", 8,
                     [] { return Replaced(Written(8, 1), "/Pages 2 0 R", "/Pages 7 0 R"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file another program holds open (sharing reading only) can be neither
// replaced nor extended: it stays as it was, and no new file is left beside.
TEST(ImvaraReplace, FileHeldOpenStaysAndNothingIsLeftBeside) {
    TempFolder folder;
    pagorin::UniqueGlobal colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    pagorin::UniqueGlobal ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    for (auto [format, file] : {std::pair{3, L"held.tif"}, {8, L"held.pdf"}, {-1, L"held.png"}}) {
        const std::wstring name = folder / file;
        ASSERT_EQ(Write(name, colour.get(), format, ImvReplace), ImvOk);
        const std::vector<std::uint8_t> before = ReadAll(name);
        pagorin::UniqueFile held(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        for (int mode : {ImvReplace, ImvAppend, ImvInsert}) {
            EXPECT_NE(Write(name, ink.get(), format, mode, 0), ImvOk) << "mode " << mode;
            EXPECT_EQ(ReadAll(name), before) << "mode " << mode;
        }
    }
    EXPECT_EQ(folder.Entries().size(), 3u);
}

}  // namespace
}  // namespace imvara_test
