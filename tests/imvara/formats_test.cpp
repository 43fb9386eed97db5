// Every format through the exports: ordinal 51 on what ordinal 63 wrote,
// page counts after append and insert, and existing files that cannot be
// extended, which stay byte for byte as they were.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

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
    ImportedImage image = Import(fixture.dib);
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
    ImportedImage colour = Import(RgbFixture(24, false, 64, 48).dib);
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
    ImportedImage colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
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
    ImportedImage colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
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
    int result = ImvErrorUnreadable;  // 0: any failure (the PDF reader gives the reason)
};

class ImvaraUnextendable : public ::testing::TestWithParam<Unextendable> {};

TEST_P(ImvaraUnextendable, StaysAsItWasAndTheWriteFails) {
    const Unextendable& row = GetParam();
    const std::vector<std::uint8_t> before = row.make();
    ASSERT_FALSE(before.empty());
    TempFolder folder;
    const std::wstring name = folder / (row.format >= 7 ? L"old.pdf" : L"old.tif");
    Put(name, before);
    ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    for (auto [mode, position] :
         {std::pair{ImvAppend, 0}, {ImvInsert, 0}, {ImvInsert, 1}, {ImvInsert, 100}}) {
        const int result = Write(name, ink.get(), row.format, mode, position);
        if (row.result != 0) {
            EXPECT_EQ(result, row.result) << "mode " << mode << " at " << position;
        } else {
            EXPECT_NE(result, ImvOk) << "mode " << mode << " at " << position;
        }
        EXPECT_EQ(ReadAll(name), before) << "mode " << mode << " at " << position;
    }
    // Ordinal 51 reads a PDF as the writers do: it refuses it too, for the
    // same reason. (Another format named .pdf is inspected as what it is.)
    const std::string head(before.begin(),
                           before.begin() + std::min<std::size_t>(before.size(), 5));
    if (row.format >= 7 && head == "%PDF-") {
        ImvFileInfo info;
        const int inspected = ImvInspectFile(name.c_str(), &info);
        if (row.result != 0)
            EXPECT_EQ(inspected, row.result) << "ordinal 51";
        else
            EXPECT_NE(inspected, ImvOk) << "ordinal 51";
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
            [] { return Replaced(Written(8, 1), "/Root 1 0 R", "/Root 1 0 R /Encrypt 9 0 R"); },
            ImvErrorEncrypted},
        Unextendable{"pdf_xref_stream_without_objects", 7, XrefStreamWithoutObjects},
        Unextendable{"pdf_root_not_a_catalog", 8,
                     [] { return Replaced(Written(8, 1), "/Pages 2 0 R", "/Pages 7 0 R"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file another program holds open (sharing reading only) can be neither
// replaced nor extended: it stays as it was, and no new file is left beside.
TEST(ImvaraReplace, FileHeldOpenStaysAndNothingIsLeftBeside) {
    TempFolder folder;
    ImportedImage colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    for (auto [format, file] : {std::pair{3, L"held.tif"}, {8, L"held.pdf"}, {-1, L"held.png"}}) {
        const std::wstring name = folder / file;
        ASSERT_EQ(Write(name, colour.get(), format, ImvReplace), ImvOk);
        const std::vector<std::uint8_t> before = ReadAll(name);
        pagorin::UniqueFile held(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        for (int mode : {ImvReplace, ImvAppend, ImvInsert}) {
            EXPECT_EQ(Write(name, ink.get(), format, mode, 0), ImvErrorCannotOpen)
                << "mode " << mode;
            EXPECT_EQ(ReadAll(name), before) << "mode " << mode;
        }
    }
    EXPECT_EQ(folder.Entries().size(), 3u);
}

// A document's directory chain is remembered between calls; a document
// that another program rewrote in place (same file, other bytes) is read
// anew, so its pages are counted as they are now.
TEST(ImvaraTiffChain, DocumentRewrittenInPlaceIsReadAnew) {
    const std::vector<std::uint8_t> onePage = Written(4, 1);
    TempFolder folder;
    const std::wstring name = folder / L"doc.tif";
    ImportedImage colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(name, colour.get(), 3, ImvAppend), ImvOk);
    ImvFileInfo info;
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    ASSERT_EQ(info.imageCount, 3);
    Put(name, onePage);  // truncated and written through the same file
    ASSERT_EQ(Write(name, colour.get(), 3, ImvAppend), ImvOk);
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.imageCount, 2);
}

// The directories of a little-endian classic TIFF, in chain order, each
// with where the link to it lies (read here, apart from the library).
struct TiffLink {
    std::uint32_t directory, linkAt;
};
std::vector<TiffLink> TiffChain(const std::vector<std::uint8_t>& bytes) {
    auto u16 = [&](std::size_t at) { return std::uint32_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<TiffLink> chain;
    std::uint32_t linkAt = 4;
    for (std::uint32_t offset = u32(4); offset != 0 && chain.size() < 100; offset = u32(linkAt)) {
        if (offset + 2 > bytes.size()) return {};
        chain.push_back({offset, linkAt});
        linkAt = offset + 2 + 12 * u16(offset);
        if (linkAt + 4 > bytes.size()) return {};
    }
    return chain;
}

// Another program unlinks a page in place (the link before it now points
// past it), keeping the file's size, and sets the last-write time back; the
// same process then appends. The remembered chain is not trusted: the
// unlinked page stays out, the new page follows the pages that are linked,
// and ordinal 51 counts what a TIFF reader finds.
class ImvaraTiffChainEdited : public ::testing::TestWithParam<int> {};

TEST_P(ImvaraTiffChainEdited, PageUnlinkedInPlaceStaysOut) {
    const int unlinked = GetParam();
    TempFolder folder;
    const std::wstring name = folder / L"doc.tif";
    ImportedImage colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Write(name, colour.get(), 3, ImvAppend), ImvOk);
    ImvFileInfo info;
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    ASSERT_EQ(info.imageCount, 6);
    const std::vector<std::uint8_t> before = ReadAll(name);
    const std::vector<TiffLink> chain = TiffChain(before);
    ASSERT_EQ(chain.size(), 6u);

    // As another program would, some time after the library's last write.
    Sleep(50);
    {
        pagorin::UniqueFile file(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        FILETIME written;
        ASSERT_TRUE(GetFileTime(file.get(), nullptr, nullptr, &written));
        const std::uint32_t next = unlinked + 1 < 6 ? chain[unlinked + 1].directory : 0;
        LARGE_INTEGER at;
        at.QuadPart = chain[unlinked].linkAt;
        DWORD done = 0;
        ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file.get(), &next, 4, &done, nullptr));
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
    }
    ASSERT_EQ(ReadAll(name).size(), before.size());

    ASSERT_EQ(Write(name, colour.get(), 3, ImvAppend), ImvOk);
    const std::vector<std::uint8_t> after = ReadAll(name);
    const std::vector<TiffLink> now = TiffChain(after);
    ASSERT_EQ(now.size(), 6u);
    for (const TiffLink& link : now) EXPECT_NE(link.directory, chain[unlinked].directory);
    EXPECT_GE(now.back().directory, before.size());  // the new page, linked last
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.imageCount, 6);
}

INSTANTIATE_TEST_SUITE_P(LastAndMiddle, ImvaraTiffChainEdited, ::testing::Values(5, 2));

// ---- why a write failed ---------------------------------------------------

// Each cause that can be made on a real disk, through ordinal 63 in every
// mode: the result names it, and the document (where there is one) stays
// as it was.
struct Cause {
    const char* name;
    const wchar_t* file;  // in the scratch folder; null: the read-only document below
    // Prepares the folder; returns what must stay open during the write.
    pagorin::UniqueFile (*prepare)(const TempFolder& folder, const std::wstring& name);
    int result;
};

pagorin::UniqueFile WriteTwoPages(const std::wstring& name) {
    ImportedImage colour = Import(MakeMatrixFixture(MatrixKind::Colour).dib);
    Write(name, colour.get(), ImvFormatTiffG4Lzw, ImvAppend);
    Write(name, colour.get(), ImvFormatTiffG4Lzw, ImvAppend);
    return pagorin::UniqueFile();
}

class ImvaraWriteCause : public ::testing::TestWithParam<Cause> {};

// Root may write a file whose read-only attribute is set, so the read-only
// document is made before the test, with the immutable flag, and named by
// IMVARA_READ_ONLY_DOCUMENT (tests/imvara/CMakeLists.txt).
std::wstring ReadOnlyDocument() {
    wchar_t name[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"IMVARA_READ_ONLY_DOCUMENT", name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return name;
}

TEST_P(ImvaraWriteCause, IsTheResult) {
    const Cause& row = GetParam();
    TempFolder folder;
    const std::wstring name = row.file ? folder / row.file : ReadOnlyDocument();
    ASSERT_FALSE(name.empty()) << "IMVARA_READ_ONLY_DOCUMENT names no read-only document";
    pagorin::UniqueFile held = row.prepare(folder, name);
    const std::vector<std::uint8_t> before = ReadAll(name);
    if (!row.file) {
        ASSERT_FALSE(before.empty()) << "the read-only document cannot be read";
        ASSERT_FALSE(pagorin::UniqueFile(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                     nullptr, OPEN_EXISTING, 0, nullptr)))
            << "the read-only document can be written";
    }
    ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    for (auto [mode, position] : {std::pair{ImvReplace, 0}, {ImvAppend, 0}, {ImvInsert, 0}}) {
        EXPECT_EQ(Write(name, ink.get(), ImvFormatTiffG4Lzw, mode, position), row.result)
            << "mode " << mode;
        EXPECT_EQ(ReadAll(name), before) << "mode " << mode;
    }
    held.reset();
    for (const std::wstring& n : folder.Entries())
        SetFileAttributesW((folder / n).c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Causes, ImvaraWriteCause,
                         ::testing::Values(Cause{"missing_folder", L"no such folder\\doc.tif",
                                                 [](const TempFolder&, const std::wstring&) {
                                                     return pagorin::UniqueFile();
                                                 },
                                                 ImvErrorCannotOpen},
                                           Cause{"read_only_file", nullptr,
                                                 [](const TempFolder&, const std::wstring&) {
                                                     return pagorin::UniqueFile();
                                                 },
                                                 ImvErrorCannotOpen},
                                           Cause{"held_without_sharing", L"doc.tif",
                                                 [](const TempFolder&, const std::wstring& name) {
                                                     WriteTwoPages(name);
                                                     return pagorin::UniqueFile(CreateFileW(
                                                         name.c_str(), GENERIC_READ, 0, nullptr,
                                                         OPEN_EXISTING, 0, nullptr));
                                                 },
                                                 ImvErrorCannotOpen},
                                           Cause{"name_of_a_folder", L"folder.tif",
                                                 [](const TempFolder&, const std::wstring& name) {
                                                     CreateDirectoryW(name.c_str(), nullptr);
                                                     return pagorin::UniqueFile();
                                                 },
                                                 ImvErrorCannotOpen}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged files are refused as unreadable in the table above; a classic
// TIFF that the page would take past 4 GiB is refused as too large, and
// stays as it was. The file is made sparse: a real TIFF whose length is set
// just short of 4 GiB, the end unused.
TEST(ImvaraWriteCause, ClassicTiffPastFourGibibytesIsTooLarge) {
    TempFolder folder;
    const std::wstring name = folder / L"large.tif";
    WriteTwoPages(name);
    const std::vector<std::uint8_t> head = ReadAll(name);
    const std::uint64_t length = 0xFFFFFFFFull - 64;
    {
        pagorin::UniqueFile file(
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD done = 0;
        DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(length);
        ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.get()));
    }
    ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    EXPECT_EQ(Write(name, ink.get(), ImvFormatTiffG4Lzw, ImvAppend), ImvErrorTooLarge);
    EXPECT_EQ(Write(name, ink.get(), ImvFormatTiffG4Lzw, ImvInsert, 100), ImvErrorTooLarge);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(std::uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow, length);
    std::ifstream in(Narrow(name), std::ios::binary);
    std::vector<std::uint8_t> start(head.size());
    in.read(reinterpret_cast<char*>(start.data()), std::streamsize(start.size()));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), start.begin())) << "the pages changed";
    ImvFileInfo info;
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.imageCount, 2);
    EXPECT_EQ(folder.Entries().size(), 1u);
}

// ---- leftovers of interrupted writes -----------------------------------------

// The library's temporary file for doc.tif ("doc.tif.<16 hex digits>.imvara-tmp").
bool IsLeftoverName(const std::wstring& n) {
    const std::wstring head = L"doc.tif.", tail = L".imvara-tmp";
    if (n.size() != head.size() + 16 + tail.size() || n.compare(0, head.size(), head) != 0 ||
        n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    return n.find_first_not_of(L"0123456789abcdef", head.size()) == head.size() + 16;
}

// A write killed while it rebuilt the document leaves its temporary file;
// the next write to the document removes it, and leaves every other file:
// names that only look alike, another document's, and a temporary file that
// another write still holds open.
TEST(ImvaraLeftovers, NextWriteRemovesTheKilledWritesTemporaryFileOnly) {
    TempFolder folder;
    const std::wstring name = folder / L"doc.tif";
    ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
    ASSERT_EQ(Write(name, ink.get(), ImvFormatTiff, ImvReplace), ImvOk);
    const std::vector<std::wstring> others = {L"doc.tif.0123456789abcdef.imvara-tmp.keep",
                                              L"doc.tif.0123456789abcdeg.imvara-tmp",
                                              L"doc.tif.012345.imvara-tmp",
                                              L"other.tif.0123456789abcdef.imvara-tmp",
                                              L"xdoc.tif.0123456789abcdef.imvara-tmp",
                                              L"doc.tif.0123456789abcdef.tmp"};
    for (const std::wstring& n : others) Put(folder / n, Text("not the library's"));
    const std::wstring heldName = L"doc.tif.00000000deadbeef.imvara-tmp";
    pagorin::UniqueFile held(CreateFileW((folder / heldName).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(held);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring writer = self;
    writer = writer.substr(0, writer.find_last_of(L'\\') + 1) + L"imvara_slow_writer.exe";
    std::wstring leftover;
    for (int attempt = 0; attempt < 10 && leftover.empty(); ++attempt) {
        std::wstring command = L"\"" + writer + L"\" \"" + name + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(writer.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        pagorin::UniqueFile processHandle(process.hProcess), thread(process.hThread);
        // Killed as soon as a rebuild is under way.
        for (int wait = 0; wait < 20000 && leftover.empty(); ++wait) {
            for (const std::wstring& n : folder.Entries())
                if (IsLeftoverName(n) && n != heldName) leftover = n;
            if (leftover.empty()) Sleep(1);
        }
        TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, INFINITE);
        if (!leftover.empty() && !Exists(folder / leftover)) leftover.clear();
    }
    ASSERT_FALSE(leftover.empty()) << "no write was caught halfway";
    ImvFileInfo info;
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    const int pages = info.imageCount;

    ASSERT_EQ(Write(name, ink.get(), ImvFormatTiff, ImvAppend), ImvOk);
    EXPECT_FALSE(Exists(folder / leftover));
    for (const std::wstring& n : others) EXPECT_TRUE(Exists(folder / n)) << Narrow(n);
    EXPECT_TRUE(Exists(folder / heldName));
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.imageCount, pages + 1);
    held.reset();
}

// ---- two writers at once ----------------------------------------------------

// A program of this test's folder (bin/<arch>/).
std::wstring Beside(const std::wstring& program) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path = self;
    return path.substr(0, path.find_last_of(L'\\') + 1) + program;
}

struct Rivals {
    const char* name;
    const wchar_t* extension;
    int format;
    bool existing;   // each document holds a page before its round
    int secondMode;  // the second writer appends, or inserts at page 0
};

class ImvaraTwoWriters : public ::testing::TestWithParam<Rivals> {};

// Two processes (imvara_rival_writer) add a page to the same document at the
// same moment, 50 rounds, a new document each round: one that does not exist
// yet (both create it; the second must not replace the first's) or one that
// does (the second waits while the first extends it). Every page that was
// reported written is in the document, and every other was reported failed;
// a station with two scanners feeding one document sees no failure either.
TEST_P(ImvaraTwoWriters, EveryPageReportedWrittenIsInTheDocument) {
    const Rivals& row = GetParam();
    constexpr int kRounds = 50;
    TempFolder folder;
    auto document = [&](int round) {
        return folder / (L"doc" + std::to_wstring(round) + L"." + row.extension);
    };
    if (row.existing) {
        ImportedImage ink = Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib);
        for (int round = 0; round < kRounds; ++round)
            ASSERT_EQ(Write(document(round), ink.get(), row.format, ImvReplace), ImvOk);
    }
    const std::wstring writer = Beside(L"imvara_rival_writer.exe");
    std::vector<pagorin::UniqueKernel> processes;
    for (int side = 0; side < 2; ++side) {
        const int mode = side == 0 ? ImvAppend : row.secondMode;
        // The folder without its last backslash, which would escape the quote.
        const std::wstring where = folder.Path().substr(0, folder.Path().size() - 1);
        std::wstring command = L"\"" + writer + L"\" \"" + where + L"\" " + row.extension + L" " +
                               std::to_wstring(row.format) + L" " + std::to_wstring(mode) + L" " +
                               std::to_wstring(side) + L" " + std::to_wstring(kRounds);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(writer.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        CloseHandle(process.hThread);
        processes.emplace_back(process.hProcess);
    }
    for (const pagorin::UniqueKernel& process : processes) {
        ASSERT_EQ(WaitForSingleObject(process.get(), 300000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.get(), &code);
        ASSERT_EQ(code, 0u);
    }
    std::vector<std::vector<int>> results(2);
    for (int side = 0; side < 2; ++side) {
        std::istringstream lines(folder.Contents(L"results" + std::to_wstring(side) + L".txt"));
        for (int result; lines >> result;) results[side].push_back(result);
        ASSERT_EQ(results[side].size(), std::size_t(kRounds));
    }
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int written = (results[0][round] == ImvOk) + (results[1][round] == ImvOk);
        failures += 2 - written;
        EXPECT_EQ(written, 2) << "round " << round << ": results " << results[0][round] << ", "
                              << results[1][round];
        ImvFileInfo info;
        ASSERT_EQ(ImvInspectFile(document(round).c_str(), &info), ImvOk) << "round " << round;
        EXPECT_EQ(info.imageCount, int(row.existing) + written) << "round " << round;
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    NewAndExisting, ImvaraTwoWriters,
    ::testing::Values(Rivals{"pdf_new", L"pdf", ImvFormatPdfJpeg, false, ImvAppend},
                      Rivals{"pdf_existing", L"pdf", ImvFormatPdfJpeg, true, ImvAppend},
                      Rivals{"pdf_existing_insert", L"pdf", ImvFormatPdfJpeg, true, ImvInsert},
                      Rivals{"tiff_new", L"tif", ImvFormatTiffG4Lzw, false, ImvAppend},
                      Rivals{"tiff_existing", L"tif", ImvFormatTiffG4Lzw, true, ImvAppend},
                      Rivals{"tiff_existing_insert", L"tif", ImvFormatTiffG4Lzw, true, ImvInsert}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace imvara_test
