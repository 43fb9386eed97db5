// The writer's promise under failure, shown on the codec core with a file
// system that fails its n-th operation: whatever fails, the document on
// disk is the old one byte for byte (or, once everything succeeded, the new
// one), and no other file is left. Every state the disk passes through
// while a page is appended still holds every old page.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <map>

#include <tiffio.h>

#include <cstdio>
#include <random>

#include "imvara/src/core/dib.h"
#include "imvara/src/core/formats.h"
#include "imvara/src/core/group4.h"
#include "imvara/src/core/inspect.h"
#include "imvara/src/core/pdf_read.h"
#include "imvara/src/core/tiff_file.h"
#include "imvara/src/core/writer.h"
#include "tests/imvara/crafted_pdfs.h"
#include "tests/imvara/dib_fixture.h"
#include "tests/imvara/failing_disk.h"

namespace imvara_test {
namespace {

using imvara::Bytes;

struct LibraryImage {
    Bytes block;
    imvara::ImageView view;
};

LibraryImage Make(MatrixKind kind) {
    const MatrixFixture fixture = MakeMatrixFixture(kind);
    LibraryImage image;
    imvara::DibLayout layout;
    EXPECT_TRUE(imvara::CheckDib(fixture.dib.data(), fixture.dib.size(), &layout));
    image.block.resize(layout.outSize);
    imvara::ConvertDib(fixture.dib.data(), layout, image.block.data());
    EXPECT_TRUE(imvara::ParseLibraryImage(image.block.data(), image.block.size(), &image.view));
    return image;
}

LibraryImage Make(const std::vector<std::uint8_t>& dib) {
    LibraryImage image;
    imvara::DibLayout layout;
    EXPECT_TRUE(imvara::CheckDib(dib.data(), dib.size(), &layout));
    image.block.resize(layout.outSize);
    imvara::ConvertDib(dib.data(), layout, image.block.data());
    EXPECT_TRUE(imvara::ParseLibraryImage(image.block.data(), image.block.size(), &image.view));
    return image;
}

std::vector<Bytes> StripBytes(imvara::RandomReader& file, const imvara::TiffPage& page) {
    std::vector<Bytes> strips;
    for (const imvara::TiffStrip& strip : page.strips) {
        strips.emplace_back(std::size_t(strip.size));
        EXPECT_TRUE(file.ReadAt(strip.offset, strips.back().data(), strips.back().size()));
    }
    return strips;
}

struct FailureRow {
    const char* name;
    imvara::FormatCode format;
    imvara::WriteMode mode;
    std::uint32_t position;
    int pagesAfter;
};

class ImvaraWriteUnderFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(ImvaraWriteUnderFailure, LeavesTheOldDocumentOrTheNewOne) {
    const FailureRow& row = GetParam();
    const std::wstring name = L"doc";
    const LibraryImage colour = Make(MatrixKind::Colour), ink = Make(MatrixKind::InkSetBlack);
    Disk start;
    start.target = name;
    {
        DiskFileSystem files(start);
        imvara::WriteRequest request;
        request.format = row.format;
        request.mode = imvara::WriteMode::Append;
        ASSERT_EQ(imvara::WriteImage(files, name, colour.view, request), imvara::Result::Ok);
        ASSERT_EQ(imvara::WriteImage(files, name, ink.view, request), imvara::Result::Ok);
    }
    const Bytes original = start.files[name];
    ASSERT_EQ(PagesIn(original), 2);

    int failures = 0;
    for (int budget = 0;; ++budget) {
        ASSERT_LT(budget, 100) << "never succeeded";
        Disk disk = start.FailingAt(budget);
        DiskFileSystem files(disk);
        imvara::WriteRequest request;
        request.format = row.format;
        request.mode = row.mode;
        request.position = row.position;
        const imvara::Result result = imvara::WriteImage(files, name, colour.view, request);
        // Every state the target passed through: the old pages are there.
        for (const Bytes& state : disk.states) {
            const int pages = PagesIn(state);
            EXPECT_TRUE(pages == 2 || pages == row.pagesAfter)
                << "budget " << budget << ": " << pages << " pages";
            if (row.mode == imvara::WriteMode::Append) {
                ASSERT_GE(state.size(), original.size());
            }
        }
        EXPECT_EQ(disk.files.size(), 1u) << "budget " << budget << ": a file was left beside";
        if (result == imvara::Result::Ok) {
            EXPECT_EQ(PagesIn(disk.files[name]), row.pagesAfter);
            break;
        }
        ++failures;
        EXPECT_EQ(disk.files[name], original) << "budget " << budget;
        // A file that cannot be opened or created, or a write that fails.
        EXPECT_EQ(result,
                  disk.openFailed ? imvara::Result::CannotOpen : imvara::Result::WriteFailed)
            << "budget " << budget;
    }
    EXPECT_GT(failures, 1);
}

INSTANTIATE_TEST_SUITE_P(
    AppendAndInsert, ImvaraWriteUnderFailure,
    ::testing::Values(
        FailureRow{"tiffAppend", imvara::FormatCode::TiffG4Lzw, imvara::WriteMode::Append, 0, 3},
        FailureRow{"tiffInsert", imvara::FormatCode::TiffG4Lzw, imvara::WriteMode::Insert, 1, 3},
        FailureRow{"pdfAppend", imvara::FormatCode::PdfJpeg, imvara::WriteMode::Append, 0, 3},
        FailureRow{"pdfInsert", imvara::FormatCode::PdfFlate, imvara::WriteMode::Insert, 0, 3},
        FailureRow{"tiffReplace", imvara::FormatCode::TiffJpeg, imvara::WriteMode::Replace, 0, 1},
        FailureRow{"pdfReplace", imvara::FormatCode::PdfJpeg, imvara::WriteMode::Replace, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A library image keeps its bitmap's row order and byte order; every
// encoder reads it from the top row down in R, G, B, so the same picture
// stored bottom-up, top-down or at 32 bits makes the same file, byte for byte.
TEST(ImvaraRowOrder, EveryStorageOfAPictureMakesTheSameFile) {
    const LibraryImage stored[] = {Make(RgbFixture(24, false, 37, 23).dib),
                                   Make(RgbFixture(24, true, 37, 23).dib),
                                   Make(RgbFixture(32, false, 37, 23).dib)};
    ASSERT_TRUE(stored[0].view.bottomUp && stored[0].view.blueFirst);
    ASSERT_FALSE(stored[1].view.bottomUp);
    using imvara::FormatCode;
    for (FormatCode format : {FormatCode::Bmp, FormatCode::Png, FormatCode::Jpeg, FormatCode::Tiff,
                              FormatCode::TiffLzw, FormatCode::TiffDeflate, FormatCode::TiffJpeg,
                              FormatCode::PdfJpeg, FormatCode::PdfFlate}) {
        Bytes files[3];
        for (int i = 0; i < 3; ++i) {
            Disk disk;
            DiskFileSystem fileSystem(disk);
            imvara::WriteRequest request;
            request.format = format;
            ASSERT_EQ(imvara::WriteImage(fileSystem, L"page", stored[i].view, request),
                      imvara::Result::Ok);
            files[i] = disk.files[L"page"];
        }
        EXPECT_EQ(PagesIn(files[0]), 1) << int(format);
        EXPECT_EQ(files[0], files[1]) << "top-down, format " << int(format);
        EXPECT_EQ(files[0], files[2]) << "32 bits, format " << int(format);
    }
}

// Insert moves the old pages as they are: each old TIFF page's strips and
// entries byte for byte in its new place (JPEG pages, which any re-encoding
// would change); every byte of an old PDF stays where it was.
TEST(ImvaraInsert, KeepsOldPagesCompressedDataAsItIs) {
    const LibraryImage colour = Make(MatrixKind::Colour), gray = Make(MatrixKind::Gray),
                       ink = Make(MatrixKind::InkSetWhite);
    for (imvara::FormatCode format : {imvara::FormatCode::TiffJpeg, imvara::FormatCode::PdfJpeg}) {
        Disk disk;
        DiskFileSystem files(disk);
        imvara::WriteRequest request;
        request.format = format;
        request.mode = imvara::WriteMode::Append;
        ASSERT_EQ(imvara::WriteImage(files, L"doc", colour.view, request), imvara::Result::Ok);
        ASSERT_EQ(imvara::WriteImage(files, L"doc", gray.view, request), imvara::Result::Ok);
        const Bytes before = disk.files[L"doc"];
        request.mode = imvara::WriteMode::Insert;
        request.position = 1;
        ASSERT_EQ(imvara::WriteImage(files, L"doc", ink.view, request), imvara::Result::Ok);
        const Bytes& after = disk.files[L"doc"];
        ASSERT_EQ(PagesIn(after), 3);
        if (format == imvara::FormatCode::PdfJpeg) {
            ASSERT_GT(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
                << "old PDF bytes changed";
            continue;
        }
        imvara::MemoryReader oldReader(before.data(), before.size()),
            newReader(after.data(), after.size());
        imvara::TiffFile oldFile, newFile;
        ASSERT_TRUE(oldFile.Read(oldReader));
        ASSERT_TRUE(newFile.Read(newReader));
        for (auto [oldIndex, newIndex] : {std::pair{0, 0}, {1, 2}}) {
            imvara::TiffPage oldPage, newPage;
            ASSERT_TRUE(oldFile.LoadPage(oldReader, oldIndex, &oldPage));
            ASSERT_TRUE(newFile.LoadPage(newReader, newIndex, &newPage));
            EXPECT_EQ(StripBytes(oldReader, oldPage), StripBytes(newReader, newPage))
                << "page " << oldIndex;
            ASSERT_EQ(oldPage.entries.size(), newPage.entries.size());
            for (std::size_t i = 0; i < oldPage.entries.size(); ++i) {
                EXPECT_EQ(oldPage.entries[i].tag, newPage.entries[i].tag);
                EXPECT_EQ(oldPage.entries[i].value, newPage.entries[i].value)
                    << "tag " << oldPage.entries[i].tag;
            }
        }
    }
}

// ---- a classic TIFF at its size limit ---------------------------------------

// A file of any length whose bytes are zero except the pieces written, so
// that a TIFF near 4 GiB costs nothing. It counts what is written to it.
class SparseFile final : public imvara::UpdateFile {
public:
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        if (!Contains(offset, size)) return false;
        auto* p = static_cast<std::uint8_t*>(out);
        std::memset(p, 0, size);
        for (const auto& [at, bytes] : pieces_)
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (at + i >= offset && at + i < offset + size) p[at + i - offset] = bytes[i];
        return true;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        pieces_.emplace_back(offset, Bytes(p, p + size));
        size_ = std::max(size_, offset + size);
        ++writes;
        return true;
    }
    bool Flush() override { return true; }
    bool Truncate(std::uint64_t size) override {
        size_ = size;
        return true;
    }
    int writes = 0;

private:
    std::vector<std::pair<std::uint64_t, Bytes>> pieces_;
    std::uint64_t size_ = 0;
};

// Hands out one sparse file for the document; nothing may be created.
class SparseFileSystem final : public imvara::FileSystem {
public:
    explicit SparseFileSystem(SparseFile& file) : file_(file) {}
    imvara::Presence Probe(const std::wstring&) override { return imvara::Presence::Present; }
    std::unique_ptr<imvara::RandomReader> OpenRead(const std::wstring&) override { return nullptr; }
    std::unique_ptr<imvara::UpdateFile> OpenUpdate(const std::wstring&,
                                                   imvara::OpenFailure*) override {
        return std::make_unique<Borrowed>(file_);
    }
    std::unique_ptr<imvara::NewFile> CreateBeside(const std::wstring&) override {
        ++created;
        return nullptr;
    }
    void RemoveLeftovers(const std::wstring&) override {}
    int created = 0;

private:
    struct Borrowed final : imvara::UpdateFile {
        explicit Borrowed(SparseFile& f) : file(f) {}
        std::uint64_t Size() const override { return file.Size(); }
        bool ReadAt(std::uint64_t o, void* p, std::size_t n) override {
            return file.ReadAt(o, p, n);
        }
        bool WriteAt(std::uint64_t o, const void* p, std::size_t n) override {
            return file.WriteAt(o, p, n);
        }
        bool Flush() override { return true; }
        bool Truncate(std::uint64_t n) override { return file.Truncate(n); }
        SparseFile& file;
    };
    SparseFile& file_;
};

// A TIFF in the given form whose one page has a strip (zeros) right after
// the header, so long that the file ends 100 bytes short of 4 GiB.
void SparseTiff(const imvara::TiffForm& form, SparseFile* file) {
    const LibraryImage ink = Make(MatrixKind::InkSetBlack);
    Bytes encoded;
    ASSERT_TRUE(imvara::EncodeTiff(ink.view, imvara::Compression::Group4, {}, &encoded));
    imvara::MemoryReader reader(encoded.data(), encoded.size());
    imvara::TiffFile single;
    imvara::TiffPage page;
    ASSERT_TRUE(single.Read(reader) && single.LoadPage(reader, 0, &page));
    page.strips = {imvara::TiffStrip{form.HeaderSize(), 0}};
    imvara::TiffLayout layout;
    ASSERT_TRUE(imvara::LayOutTiffPage(page, form.HeaderSize(), form, &layout));
    page.strips[0].size = (0xFFFFFFFFull - 100 - layout.end) & ~1ull;
    ASSERT_TRUE(imvara::LayOutTiffPage(page, form.HeaderSize(), form, &layout));
    ASSERT_TRUE(layout.end > 0xFFFFFFFFull - 200 && layout.end <= 0xFFFFFFFFull - 100);
    Bytes header = imvara::TiffHeader(form);
    imvara::PutTiffOffset(&header[form.FirstPointer()], layout.directoryOffset, form);
    file->WriteAt(0, header.data(), header.size());
    file->WriteAt(layout.tailOffset, layout.tail.data(), layout.tail.size());
    file->writes = 0;
}

// A page that would take a classic TIFF past 4 GiB is refused before
// anything is written or created, by append and by insert; a BigTIFF as
// large takes it.
TEST(ImvaraTiffLimit, ClassicPastFourGibibytesIsTooLargeAndBigTiffIsNot) {
    const LibraryImage colour = Make(MatrixKind::Colour);
    for (bool bigTiff : {false, true}) {
        for (imvara::WriteMode mode : {imvara::WriteMode::Append, imvara::WriteMode::Insert}) {
            imvara::TiffForm form;
            form.bigTiff = bigTiff;
            form.bigEndian = mode == imvara::WriteMode::Insert;
            SparseFile file;
            SparseTiff(form, &file);
            if (HasFatalFailure()) return;
            const std::uint64_t before = file.Size();
            SparseFileSystem files(file);
            imvara::WriteRequest request;
            request.format = imvara::FormatCode::TiffLzw;
            request.mode = mode;
            const imvara::Result result = imvara::WriteImage(files, L"doc", colour.view, request);
            if (!bigTiff) {
                EXPECT_EQ(result, imvara::Result::TooLarge) << int(mode);
                EXPECT_EQ(file.writes, 0);
                EXPECT_EQ(files.created, 0);
                EXPECT_EQ(file.Size(), before);
            } else if (mode == imvara::WriteMode::Append) {
                EXPECT_EQ(result, imvara::Result::Ok);
                imvara::TiffFile tiff;
                ASSERT_TRUE(tiff.Read(file));
                EXPECT_EQ(tiff.PageCount(), 2u);
                EXPECT_GT(file.Size(), 0xFFFFFFFFull);
            } else {
                // Insert rebuilds beside, which this file system refuses:
                // the size was no reason to stop.
                EXPECT_EQ(result, imvara::Result::CannotOpen);
                EXPECT_EQ(files.created, 1);
            }
        }
    }
}

// ---- Group 4 ------------------------------------------------------------------

struct Bilevel {
    std::uint32_t width, height;
    Bytes rows;  // a set bit black, stride (width + 31) / 32 * 4
    imvara::ImageView view;
};

Bilevel MakeBilevel(std::uint32_t width, std::uint32_t height, int pattern) {
    Bilevel b{width, height, {}, {}};
    const std::uint32_t stride = (width + 31) / 32 * 4;
    b.rows.assign(std::size_t(stride) * height, 0);
    std::mt19937 random(pattern);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            bool black = false;
            switch (pattern) {
            case 0: black = false; break;
            case 1: black = true; break;
            case 2: black = (x / 3 + y / 5) % 2; break;                          // small blocks
            case 3: black = random() % 3 == 0; break;                            // noise
            case 4: black = x > width / 3 && x < width - 7 && y % 9 < 4; break;  // long runs
            default: black = (x * x + y * 7) % 11 < 4; break;                    // curves
            }
            if (black) b.rows[std::size_t(y) * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
    static const std::uint8_t kWhiteThenBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    b.view.kind = imvara::PixelKind::Bilevel;
    b.view.width = width;
    b.view.height = height;
    b.view.bitsPerPixel = 1;
    b.view.stride = stride;
    b.view.paletteCount = 2;
    b.view.palette = kWhiteThenBlack;
    b.view.pixels = b.rows.data();
    return b;
}

// The rows libtiff decodes from a Group 4 strip (a set bit black).
bool DecodeWithLibtiff(const Bytes& strip, std::uint32_t width, std::uint32_t height, Bytes* rows) {
    char path[MAX_PATH], folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "g4", 0, path);
    TIFF* t = TIFFOpen(path, "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(strip.data()), tmsize_t(strip.size()));
    TIFFClose(t);
    t = TIFFOpen(path, "r");
    bool ok = t != nullptr;
    const std::size_t perRow = (width + 7) / 8, stride = (width + 31) / 32 * 4;
    rows->assign(stride * height, 0);
    Bytes line(std::size_t(ok ? TIFFScanlineSize(t) : 0));
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        ok = TIFFReadScanline(t, line.data(), y, 0) == 1 && line.size() >= perRow;
        if (ok) std::memcpy(&(*rows)[y * stride], line.data(), perRow);
        if (ok && width % 8)
            (*rows)[y * stride + perRow - 1] &= std::uint8_t(0xFF << (8 - width % 8));
    }
    if (t) TIFFClose(t);
    DeleteFileA(path);
    return ok;
}

// The direct encoder against libtiff: libtiff decodes every pixel back, and
// its own Group 4 encoder makes the same bytes (the coding of T.6 leaves no
// choice), at widths around a byte, an A4 line and past the longest run
// code, and on pages whose coding reaches the sink in several pieces.
TEST(ImvaraGroup4, LibtiffDecodesEveryPixelAndEncodesTheSameBytes) {
    struct Size {
        std::uint32_t width, height;
    };
    for (Size size : {Size{1, 1}, Size{7, 3}, Size{8, 8}, Size{9, 40}, Size{2480, 60},
                      Size{6000, 12}, Size{2480, 700}}) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            const Bilevel image = MakeBilevel(size.width, size.height, pattern);
            Bytes mine, decoded;
            imvara::VectorSink sink(mine);
            ASSERT_TRUE(imvara::EncodeGroup4(image.view, sink));
            ASSERT_TRUE(DecodeWithLibtiff(mine, size.width, size.height, &decoded));
            EXPECT_EQ(decoded, image.rows) << size.width << "x" << size.height << " " << pattern;

            Bytes tiff;
            ASSERT_TRUE(imvara::EncodeTiff(image.view, imvara::Compression::Group4, {}, &tiff));
            imvara::MemoryReader reader(tiff.data(), tiff.size());
            imvara::TiffFile file;
            imvara::TiffPage page;
            ASSERT_TRUE(file.Read(reader) && file.LoadPage(reader, 0, &page));
            ASSERT_EQ(page.strips.size(), 1u);
            EXPECT_EQ(mine, StripBytes(reader, page)[0])
                << size.width << "x" << size.height << " " << pattern;
        }
    }
}

// ---- a document made meanwhile by another writer --------------------------

// Another writer makes the document while this one writes its new file: the
// new file does not replace it, the page is added to it instead, for both
// containers.
TEST(ImvaraNewDocument, MadeMeanwhileIsExtendedNotReplaced) {
    class Racing final : public imvara::FileSystem {
    public:
        Racing(Disk& disk, Bytes other) : disk_(disk), inner_(disk), other_(std::move(other)) {}
        imvara::Presence Probe(const std::wstring& name) override { return inner_.Probe(name); }
        std::unique_ptr<imvara::RandomReader> OpenRead(const std::wstring& name) override {
            return inner_.OpenRead(name);
        }
        std::unique_ptr<imvara::UpdateFile> OpenUpdate(const std::wstring& name,
                                                       imvara::OpenFailure* failure) override {
            return inner_.OpenUpdate(name, failure);
        }
        std::unique_ptr<imvara::NewFile> CreateBeside(const std::wstring& name) override {
            // The other writer's document appears as this one starts its own.
            if (!other_.empty()) disk_.files[name] = std::move(other_), other_.clear();
            return inner_.CreateBeside(name);
        }
        void RemoveLeftovers(const std::wstring&) override {}

    private:
        Disk& disk_;
        DiskFileSystem inner_;
        Bytes other_;
    };
    const LibraryImage colour = Make(MatrixKind::Colour), ink = Make(MatrixKind::InkSetBlack);
    for (const auto format : {imvara::FormatCode::TiffLzw, imvara::FormatCode::PdfJpeg}) {
        imvara::WriteRequest request;
        request.format = format;
        request.mode = imvara::WriteMode::Append;
        Disk made;
        DiskFileSystem maker(made);
        ASSERT_EQ(imvara::WriteImage(maker, L"doc", colour.view, request), imvara::Result::Ok);
        Disk disk;
        Racing files(disk, made.files[L"doc"]);
        ASSERT_EQ(imvara::WriteImage(files, L"doc", ink.view, request), imvara::Result::Ok);
        EXPECT_EQ(PagesIn(disk.files[L"doc"]), 2) << int(format);
        EXPECT_EQ(disk.files.size(), 1u);
    }
}

// ---- PDF documents made to cost much work for their size -------------------

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// What a PDF reader spent on a document, and the document's bound: the
// reads of inspection (open, page count, first page).
struct WorkSeen {
    bool overBound = false;
    imvara::PdfWork work, bound;
};
WorkSeen ReadAsInspectionDoes(const Bytes& file) {
    imvara::MemoryReader reader(file.data(), file.size());
    imvara::PdfDocument document(reader);
    WorkSeen seen;
    seen.bound = imvara::PdfWorkBound(file.size());
    std::uint32_t pages = 0;
    imvara::PdfPageInfo first;
    if (document.Open() == imvara::Result::Ok && document.PageCount(&pages))
        document.FirstPageInfo(&first, nullptr);
    seen.overBound = document.OverBound();
    seen.work = document.Work();
    return seen;
}

struct Crafted {
    const char* name;
    std::function<std::string()> make;
    // Inspection, an append and an insert in the middle: the page count
    // after, or -1 where the document is refused as damaged.
    int inspected, appended, inserted;
};

class ImvaraCraftedPdf : public ::testing::TestWithParam<Crafted> {};

// Every call on a costly document ends within its bound of work, in
// proportion to the file's size: refused as damaged (and left as it was)
// where it needs more, read and extended where it does not. Each call's
// time is printed; the bound on it here is generous, the work counters are
// what is held to.
TEST_P(ImvaraCraftedPdf, IsAnsweredWithinItsBoundOfWork) {
    const Crafted& row = GetParam();
    const Bytes original = BytesOf(row.make());
    std::printf("%s: %zu bytes\n", row.name, original.size());
    const LibraryImage ink = Make(MatrixKind::InkSetBlack);

    const WorkSeen seen = ReadAsInspectionDoes(original);
    EXPECT_LE(seen.work.streamBytes, seen.bound.streamBytes);
    EXPECT_LE(seen.work.loads, seen.bound.loads);
    EXPECT_LE(seen.work.sections, seen.bound.sections);
    EXPECT_LE(seen.work.entries, seen.bound.entries);
    EXPECT_EQ(seen.overBound, row.inspected < 0);

    const std::wstring name = L"doc.pdf";
    auto timed = [&](const char* what, const std::function<imvara::Result(Disk&)>& call,
                     int expected) {
        Disk disk;
        disk.files[name] = original;
        const auto start = std::chrono::steady_clock::now();
        const imvara::Result result = call(disk);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %-8s %.3f s, result %d\n", what, seconds, int(result));
        EXPECT_LT(seconds, 30.0) << what;
        if (expected < 0) {
            EXPECT_EQ(result, imvara::Result::Unreadable) << what;
            EXPECT_TRUE(disk.files[name] == original) << what;
        } else {
            EXPECT_EQ(result, imvara::Result::Ok) << what;
            EXPECT_EQ(PagesIn(disk.files[name]), expected) << what;
        }
        EXPECT_EQ(disk.files.size(), 1u) << what;
    };
    timed(
        "inspect",
        [&](Disk& disk) {
            DiskFileSystem files(disk);
            imvara::FileInfo info;
            return imvara::InspectFileByName(files, name, &info);
        },
        row.inspected < 0 ? -1 : row.inspected);
    for (const auto mode : {imvara::WriteMode::Append, imvara::WriteMode::Insert}) {
        const bool append = mode == imvara::WriteMode::Append;
        timed(
            append ? "append" : "insert",
            [&](Disk& disk) {
                DiskFileSystem files(disk);
                imvara::WriteRequest request;
                request.format = imvara::FormatCode::PdfFlate;
                request.mode = mode;
                request.position = std::uint32_t(std::max(row.inspected, 1) / 2);
                return imvara::WriteImage(files, name, ink.view, request);
            },
            append ? row.appended : row.inserted);
    }
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

INSTANTIATE_TEST_SUITE_P(
    CostlyAndSound, ImvaraCraftedPdf,
    ::testing::Values(
        // A hundred cross-reference streams that inflate to 64 MiB each,
        // of which a few bytes are rows: read (only the rows are inflated).
        Crafted{"xref_streams_64mib", [] { return XrefStreamChain(100, 64 * kMiB, false); }, 1, 2,
                2},
        Crafted{"xref_streams_64mib_predictor",
                [] { return XrefStreamChain(100, 64 * kMiB, true); }, 1, 2, 2},
        // ... and streams whose rows list eight million numbers each.
        Crafted{"xref_streams_listing_millions",
                [] { return XrefStreamChain(100, 24 * kMiB, false, 8000000); }, -1, -1, -1},
        // A thousand pages over nine object streams of 64 MiB each, with a
        // /Count that must be checked (so the kids are counted), or with a
        // right one (so only the insert's walk to page 500 goes from stream
        // to stream).
        Crafted{"object_streams_count_0",
                [] { return ObjectStreamsSpread(9, 1000, 64 * kMiB, false); }, -1, -1, -1},
        Crafted{"object_streams_counted",
                [] { return ObjectStreamsSpread(9, 1000, 64 * kMiB, true); }, 1000, 1001, -1},
        // A hundred thousand empty sections.
        Crafted{"empty_sections", [] { return TableChain(100000); }, -1, -1, -1},
        // Sound documents of the same shapes are read and extended.
        Crafted{"object_streams_small", [] { return ObjectStreamsSpread(9, 1000, 0, false); }, 1000,
                1001, 1001},
        Crafted{"xref_streams_small", [] { return XrefStreamChain(100, 4096, true); }, 1, 2, 2},
        Crafted{"sections_1000", [] { return TableChain(1000); }, 1, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the page tree and its count --------------------------------------------

// Inspection and the writers read a page tree alike: trees far deeper than
// 32 levels (which other readers read) are counted and extended, and a
// /Count that disagrees with the kids is counted from the kids and written
// right by the update.
struct TreeRow {
    const char* name;
    std::function<std::string()> make;
    int pages;
};

class ImvaraPdfTree : public ::testing::TestWithParam<TreeRow> {};

TEST_P(ImvaraPdfTree, InspectionAndUpdateAgree) {
    const TreeRow& row = GetParam();
    const LibraryImage ink = Make(MatrixKind::InkSetBlack);
    const Bytes original = BytesOf(row.make());
    ASSERT_EQ(PagesIn(original), row.pages);
    for (const auto mode : {imvara::WriteMode::Append, imvara::WriteMode::Insert}) {
        Disk disk;
        disk.files[L"doc.pdf"] = original;
        DiskFileSystem files(disk);
        imvara::WriteRequest request;
        request.format = imvara::FormatCode::PdfJpeg;
        request.mode = mode;
        ASSERT_EQ(imvara::WriteImage(files, L"doc.pdf", ink.view, request), imvara::Result::Ok);
        // One more, so that a count written wrong by the first shows.
        request.mode = imvara::WriteMode::Append;
        ASSERT_EQ(imvara::WriteImage(files, L"doc.pdf", ink.view, request), imvara::Result::Ok);
        const Bytes& extended = disk.files[L"doc.pdf"];
        EXPECT_EQ(PagesIn(extended), row.pages + 2);
        // The root's /Count agrees with its kids now.
        imvara::MemoryReader reader(extended.data(), extended.size());
        imvara::PdfDocument document(reader);
        ASSERT_EQ(document.Open(), imvara::Result::Ok);
        std::int64_t listed = -1;
        document.PagesRoot().IntegerAt("Count", &listed);
        EXPECT_EQ(listed, row.pages + 2);
        std::uint32_t walked = 0;
        ASSERT_TRUE(document.CountPagesByWalking(&walked));
        EXPECT_EQ(walked, std::uint32_t(row.pages + 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeepAndMiscounted, ImvaraPdfTree,
    ::testing::Values(TreeRow{"depth_40", [] { return DeepTree(40); }, 1},
                      TreeRow{"depth_300", [] { return DeepTree(300); }, 1},
                      TreeRow{"depth_5000", [] { return DeepTree(5000); }, 1},
                      TreeRow{"count_0_three_kids", [] { return CountedWrong(0); }, 3},
                      TreeRow{"count_2_three_kids", [] { return CountedWrong(2); }, 3},
                      TreeRow{"count_right", [] { return CountedWrong(3); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The head of a file is read once and then serves every read inside it;
// reads that leave it, and a file shorter than the head, still give the
// file's own bytes.
TEST(ImvaraHeadReader, GivesTheFilesBytesAndReadsTheHeadOnce) {
    class Counting final : public imvara::RandomReader {
    public:
        explicit Counting(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
        std::uint64_t Size() const override { return inner_.Size(); }
        bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
            ++reads;
            return inner_.ReadAt(offset, out, size);
        }
        int reads = 0;

    private:
        imvara::MemoryReader inner_;
    };
    struct Read {
        std::uint64_t offset;
        std::size_t size;
        bool ok;
    };
    const struct Case {
        std::size_t fileSize, headSize;
        std::vector<Read> reads;
        int fileReads;  // reads of the file for the whole series
    } cases[] = {
        {100, 16, {{0, 4, true}, {2, 14, true}, {16, 0, true}, {0, 16, true}}, 1},
        {100, 16, {{0, 8, true}, {10, 10, true}, {16, 84, true}, {90, 11, false}}, 3},
        {10, 16, {{0, 10, true}, {4, 6, true}, {4, 7, false}, {11, 0, false}}, 1},
    };
    for (const Case& c : cases) {
        Bytes file(c.fileSize);
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = std::uint8_t(i * 7 + 3);
        Counting counting(file);
        imvara::HeadReader head(counting, c.headSize);
        EXPECT_EQ(head.Size(), c.fileSize);
        for (const Read& r : c.reads) {
            Bytes got(r.size, 0xEE);
            const bool ok = head.ReadAt(r.offset, got.data(), r.size);
            EXPECT_EQ(ok, r.ok) << "file " << c.fileSize << " at " << r.offset << " size "
                                << r.size;
            if (ok) {
                EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + r.offset))
                    << "file " << c.fileSize << " at " << r.offset << " size " << r.size;
            }
        }
        EXPECT_EQ(counting.reads, c.fileReads) << "file " << c.fileSize;
    }
}

}  // namespace imvara_test
