// The writer's promise under failure, shown on the codec core with a file
// system that fails its n-th operation: whatever fails, the document on
// disk is the old one byte for byte (or, once everything succeeded, the new
// one), and no other file is left. Every state the disk passes through
// while a page is appended still holds every old page.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "dib.h"
#include "dib_fixture.h"
#include "inspect.h"
#include "tiff_file.h"
#include "writer.h"

namespace imvara_test {
namespace {

using imvara::Bytes;

struct Disk {
    std::map<std::wstring, Bytes> files;
    int failing = -1;           // the operation that fails, counted from 0; the others succeed
    std::vector<Bytes> states;  // the target after every change
    std::wstring target;

    int operations = 0;
    bool Spend() { return operations++ != failing; }
    void Record(const std::wstring& name) {
        if (name == target) states.push_back(files[name]);
    }
};

class DiskFile final : public imvara::NewFile {
public:
    DiskFile(Disk& disk, std::wstring name, std::wstring target)
        : disk_(disk), name_(std::move(name)), target_(std::move(target)) {}
    ~DiskFile() override {
        if (!target_.empty() && !committed_) disk_.files.erase(name_);
    }
    std::uint64_t Size() const override { return disk_.files[name_].size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        const Bytes& b = disk_.files[name_];
        if (offset > b.size() || size > b.size() - offset) return false;
        std::memcpy(out, b.data() + offset, size);
        return true;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        if (!disk_.Spend()) return false;
        Bytes& b = disk_.files[name_];
        if (b.size() < offset + size) b.resize(std::size_t(offset + size));
        std::memcpy(b.data() + offset, data, size);
        disk_.Record(name_);
        return true;
    }
    bool Flush() override { return disk_.Spend(); }
    bool Truncate(std::uint64_t size) override {
        disk_.files[name_].resize(std::size_t(size));
        disk_.Record(name_);
        return true;
    }
    imvara::Result Commit() override {
        if (target_.empty() || !disk_.Spend()) return imvara::Result::WriteFailed;
        disk_.files[target_] = disk_.files[name_];
        disk_.files.erase(name_);
        committed_ = true;
        disk_.Record(target_);
        return imvara::Result::Ok;
    }

private:
    Disk& disk_;
    std::wstring name_;
    std::wstring target_;  // empty for a file opened in place
    bool committed_ = false;
};

class DiskFileSystem final : public imvara::FileSystem {
public:
    explicit DiskFileSystem(Disk& disk) : disk_(disk) {}
    imvara::Presence Probe(const std::wstring& name) override {
        return disk_.files.count(name) ? imvara::Presence::Present : imvara::Presence::Missing;
    }
    std::unique_ptr<imvara::RandomReader> OpenRead(const std::wstring& name) override {
        if (!disk_.files.count(name)) return nullptr;
        return std::make_unique<DiskFile>(disk_, name, L"");
    }
    std::unique_ptr<imvara::UpdateFile> OpenUpdate(const std::wstring& name) override {
        if (!disk_.files.count(name) || !disk_.Spend()) return nullptr;
        return std::make_unique<DiskFile>(disk_, name, L"");
    }
    std::unique_ptr<imvara::NewFile> CreateBeside(const std::wstring& name) override {
        if (!disk_.Spend()) return nullptr;
        const std::wstring temp = imvara::TemporaryNameFor(name, disk_.files.size());
        disk_.files[temp];
        return std::make_unique<DiskFile>(disk_, temp, name);
    }
    void RemoveLeftovers(const std::wstring&) override {}

private:
    Disk& disk_;
};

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

std::vector<Bytes> StripBytes(imvara::RandomReader& file, const imvara::TiffPage& page) {
    std::vector<Bytes> strips;
    for (const imvara::TiffStrip& strip : page.strips) {
        strips.emplace_back(std::size_t(strip.size));
        EXPECT_TRUE(file.ReadAt(strip.offset, strips.back().data(), strips.back().size()));
    }
    return strips;
}

int PagesIn(const Bytes& file) {
    imvara::MemoryReader reader(file.data(), file.size());
    imvara::FileInfo info;
    return imvara::InspectFile(reader, &info) ? info.imageCount : -1;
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
        Disk disk = start;
        disk.states.clear();
        disk.failing = budget;
        disk.operations = 0;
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

}  // namespace
}  // namespace imvara_test
