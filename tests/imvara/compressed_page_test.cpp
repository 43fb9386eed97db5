// Pages a scanner sent compressed, on the codec core: a stream that is not
// the page it claims to be (cut short, another size or kind, damaged) is
// refused before any file is touched, whatever the target; a Group 4
// stream decodes to exactly the rows it codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imvara/src/core/compressed_page.h"
#include "imvara/src/core/formats.h"
#include "imvara/src/core/group4.h"
#include "imvara/src/core/inspect.h"
#include "tests/imvara/failing_disk.h"

namespace imvara_test {
namespace {

using imvara::PixelKind;

// Counts every call; opens and creates nothing.
class UntouchedFiles final : public imvara::FileSystem {
public:
    int calls = 0;
    imvara::Presence Probe(const std::wstring&) override {
        ++calls;
        // Returning Missing here and nullptr from every open or create means a record that passes
        // its checks can go no further than CannotOpen, which the truthful loop below expects.
        return imvara::Presence::Missing;
    }
    std::unique_ptr<imvara::RandomReader> OpenRead(const std::wstring&) override {
        ++calls;
        return nullptr;
    }
    std::unique_ptr<imvara::UpdateFile> OpenUpdate(const std::wstring&,
                                                   imvara::OpenFailure*) override {
        ++calls;
        return nullptr;
    }
    bool LockDocument(const std::wstring&, std::unique_ptr<imvara::DocumentLock>*) override {
        ++calls;
        // Reports success without handing out a lock, so only the counter records that locking was
        // tried.
        return true;
    }
    std::unique_ptr<imvara::NewFile> CreateBeside(const std::wstring&) override {
        ++calls;
        return nullptr;
    }
    void RemoveLeftovers(const std::wstring&) override { ++calls; }
};

// 61 is not a multiple of 8, so each bilevel row ends in a byte holding only 5 pixels plus padding
// bits.
constexpr std::uint32_t kWidth = 61, kHeight = 45;

// A page of the given kind with a pattern, its rows top-down (bilevel: a set
// bit black), and its view.
struct Page {
    Bytes rows;
    imvara::ImageView view;
};

Page MakePage(PixelKind kind) {
    // Two 4-byte palette entries: index 0 white, index 1 black, so a set bit in the rows means
    // black. It is static so the view's pointer outlives MakePage.
    static const std::uint8_t kWhiteThenBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    Page page;
    imvara::ImageView& v = page.view;
    v.kind = kind;
    v.width = kWidth;
    v.height = kHeight;
    v.bitsPerPixel = kind == PixelKind::Rgb ? 24 : kind == PixelKind::Gray ? 8 : 1;
    v.stride = std::uint32_t(imvara::RowStride(kWidth, v.bitsPerPixel));
    // Zero-filling leaves row padding and unset bits at 0; the decode test compares whole rows
    // byte for byte, padding included.
    page.rows.assign(std::size_t(v.stride) * kHeight, 0);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* row = page.rows.data() + std::size_t(y) * v.stride;
            // Diagonal bands of 4 columns by 3 rows: x=0..3, y=0..2 gives 0 (ink); x=4, y=0 gives
            // 1 (no ink).
            const bool ink = (x / 4 + y / 3) % 3 == 0;
            if (kind == PixelKind::Bilevel) {
                // Pixels pack most significant bit first: x=9 lands in byte 1 under mask 0x40.
                if (ink) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            } else {
                const std::size_t samples = v.bitsPerPixel / 8;
                for (std::size_t s = 0; s < samples; ++s)
                    row[x * samples + s] = std::uint8_t(ink ? 30 + 40 * s : 250 - x - y);
            }
        }
    if (kind == PixelKind::Bilevel) {
        v.paletteCount = 2;
        v.palette = kWhiteThenBlack;
    }
    // The view points into rows. Returning the Page moves or elides the vector, which keeps its
    // buffer, but a copied Page's view would still point at the original's rows.
    v.pixels = page.rows.data();
    return page;
}

Bytes Stream(const Page& page) {
    Bytes stream;
    imvara::VectorSink sink(stream);
    // Black and white pages are coded as Group 4, all others as JPEG, the same split as RecordOf.
    // A failed encode is reported but still returns whatever bytes were produced.
    const bool coded = page.view.kind == PixelKind::Bilevel
                           ? imvara::EncodeGroup4(page.view, sink)
                           : imvara::EncodeJpeg(page.view, imvara::EncodeOptions{}, sink);
    EXPECT_TRUE(coded);
    return stream;
}

// The record of a page of `kind` coded as the scanner codes it: Group 4 for
// black and white, JPEG for the rest; the stream is the caller's to add.
imvara::CompressedPage RecordOf(PixelKind kind) {
    // data and size stay unset; each caller points them at its stream.
    imvara::CompressedPage record;
    record.coding =
        kind == PixelKind::Bilevel ? imvara::PageCoding::Group4 : imvara::PageCoding::Jpeg;
    record.kind = kind;
    record.width = kWidth;
    record.height = kHeight;
    return record;
}

struct Claim {
    const char* name;
    PixelKind coded;  // what the stream holds
    // What the page record claims, changed from the truth.
    std::function<void(imvara::CompressedPage&, Bytes&)> change;
};

// gtest prints a parameter with this, so failures show the claim's name.
void PrintTo(const Claim& claim, std::ostream* out) {
    *out << claim.name;
}

class ImvaraCompressedClaims : public ::testing::TestWithParam<Claim> {};

TEST_P(ImvaraCompressedClaims, AreRefusedBeforeAnyFileIsTouched) {
    const Claim& claim = GetParam();
    const Page page = MakePage(claim.coded);
    Bytes stream = Stream(page);
    imvara::CompressedPage record = RecordOf(claim.coded);
    // The truth is written as far as the files let it.
    for (imvara::FormatCode format :
         {imvara::FormatCode::Jpeg, imvara::FormatCode::PdfJpeg, imvara::FormatCode::TiffG4Lzw}) {
        // The record is pointed at the stream on every pass so it is complete before each write.
        record.data = stream.data();
        record.size = stream.size();
        UntouchedFiles files;
        imvara::WriteRequest request;
        request.format = format;
        // CannotOpen proves the unchanged record passed every check and only the file system
        // stopped it. Any BadArgument below therefore comes from the change alone.
        EXPECT_EQ(imvara::WriteCompressedPage(files, L"page", record, request),
                  imvara::Result::CannotOpen);
    }
    // The change may resize the stream and move its buffer, so data and size are taken again
    // afterwards.
    claim.change(record, stream);
    record.data = stream.data();
    record.size = stream.size();
    // Five targets here, including Png and PdfFlate, which the truthful loop did not try: the
    // refusal must not depend on the target.
    for (imvara::FormatCode format :
         {imvara::FormatCode::Jpeg, imvara::FormatCode::Png, imvara::FormatCode::PdfJpeg,
          imvara::FormatCode::PdfFlate, imvara::FormatCode::TiffG4Lzw}) {
        SCOPED_TRACE(testing::Message() << "format " << int(format));
        UntouchedFiles files;
        imvara::WriteRequest request;
        request.format = format;
        // Even in Append mode, files.calls staying 0 shows the record is checked before the file
        // system is used at all.
        request.mode = imvara::WriteMode::Append;
        EXPECT_EQ(imvara::WriteCompressedPage(files, L"page", record, request),
                  imvara::Result::BadArgument);
        EXPECT_EQ(files.calls, 0);
    }
    imvara::DecodedPage decoded;
    // Decoding must refuse the same claims, with no file system involved.
    EXPECT_EQ(imvara::DecodeCompressedPage(record, &decoded), imvara::Result::BadArgument);
}

// Each claim either damages the stream or misstates the record's width, height or kind. The name
// function turns each into its test name.
INSTANTIATE_TEST_SUITE_P(
    Pages, ImvaraCompressedClaims,
    ::testing::Values(
        Claim{"JpegCutShort", PixelKind::Rgb,
              [](imvara::CompressedPage&, Bytes& s) { s.resize(s.size() * 2 / 3); }},
        Claim{"JpegWithoutItsEnd", PixelKind::Gray,
              [](imvara::CompressedPage&, Bytes& s) { s.resize(s.size() - 2); }},
        Claim{"JpegWider", PixelKind::Rgb, [](imvara::CompressedPage& r, Bytes&) { ++r.width; }},
        Claim{"JpegTaller", PixelKind::Gray, [](imvara::CompressedPage& r, Bytes&) { ++r.height; }},
        Claim{"JpegGrayCalledColour", PixelKind::Gray,
              [](imvara::CompressedPage& r, Bytes&) { r.kind = PixelKind::Rgb; }},
        Claim{"JpegColourCalledGray", PixelKind::Rgb,
              [](imvara::CompressedPage& r, Bytes&) { r.kind = PixelKind::Gray; }},
        Claim{"JpegCalledBlackAndWhite", PixelKind::Rgb,
              [](imvara::CompressedPage& r, Bytes&) { r.kind = PixelKind::Bilevel; }},
        Claim{"NotAJpeg", PixelKind::Gray, [](imvara::CompressedPage&, Bytes& s) { s[0] = 0; }},
        Claim{"GroupFourCutShort", PixelKind::Bilevel,
              [](imvara::CompressedPage&, Bytes& s) { s.resize(s.size() / 2); }},
        Claim{"GroupFourTaller", PixelKind::Bilevel,
              [](imvara::CompressedPage& r, Bytes&) { r.height += 20; }},
        Claim{"GroupFourDamaged", PixelKind::Bilevel,
              [](imvara::CompressedPage&, Bytes& s) {
                  // Zeroes every third byte from index 2: a 10-byte stream loses bytes 2, 5 and 8.
                  for (std::size_t i = 2; i < s.size(); i += 3) s[i] = 0;
              }},
        Claim{"GroupFourCalledGray", PixelKind::Bilevel,
              [](imvara::CompressedPage& r, Bytes&) { r.kind = PixelKind::Gray; }},
        Claim{"Empty", PixelKind::Bilevel, [](imvara::CompressedPage&, Bytes& s) { s.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows of a Group 4 page come back exactly; a JPEG page decodes at its
// size and kind.
TEST(ImvaraCompressedDecode, GivesThePageItCodes) {
    for (PixelKind kind : {PixelKind::Bilevel, PixelKind::Gray, PixelKind::Rgb}) {
        const Page page = MakePage(kind);
        const Bytes stream = Stream(page);
        imvara::CompressedPage record = RecordOf(kind);
        record.data = stream.data();
        record.size = stream.size();
        imvara::DecodedPage decoded;
        ASSERT_EQ(imvara::DecodeCompressedPage(record, &decoded), imvara::Result::Ok);
        EXPECT_EQ(decoded.view.kind, kind);
        EXPECT_EQ(decoded.view.width, kWidth);
        EXPECT_EQ(decoded.view.height, kHeight);
        if (kind == PixelKind::Bilevel) {
            // The decoded bilevel view must use the same convention as MakePage's rows, so the
            // byte comparison below is meaningful.
            EXPECT_TRUE(decoded.view.SetBitIsBlack());
            // Exact equality covers the padding bits too. It holds only because MakePage
            // zero-filled the rows and the decoder is expected to leave padding at zero.
            EXPECT_EQ(decoded.pixels, page.rows);
        }
    }
}

struct FailureRow {
    const char* name;
    PixelKind kind;
    imvara::FormatCode format;
    imvara::WriteMode mode;
    int pagesBefore;  // written first, without failures
    // For Replace this is 1, because the old pages give way to the single new one.
    int pagesAfter;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class ImvaraCompressedUnderFailure : public ::testing::TestWithParam<FailureRow> {};

// Whichever operation fails, the document is the old one byte for byte and
// nothing is left beside it; every state it passes through holds the old
// pages.
TEST_P(ImvaraCompressedUnderFailure, LeavesTheOldDocumentOrTheNewOne) {
    const FailureRow& row = GetParam();
    const Page page = MakePage(row.kind);
    const Bytes stream = Stream(page);
    imvara::CompressedPage record = RecordOf(row.kind);
    record.data = stream.data();
    record.size = stream.size();
    const std::wstring name = L"doc";
    imvara::WriteRequest request;
    request.format = row.format;
    Disk start;
    start.target = name;
    for (int i = 0; i < row.pagesBefore; ++i) {
        DiskFileSystem files(start);
        // The first page replaces whatever is there and later ones are appended, so pagesBefore=1
        // only ever uses Replace.
        request.mode = i ? imvara::WriteMode::Append : imvara::WriteMode::Replace;
        ASSERT_EQ(imvara::WriteCompressedPage(files, name, record, request), imvara::Result::Ok);
    }
    // Snapshot of the document before any failure; each failed attempt must leave it byte for
    // byte.
    const Bytes original = start.files[name];
    ASSERT_EQ(PagesIn(original), row.pagesBefore);

    int failures = 0;
    // Each attempt starts from the same disk but fails one operation later. The loop ends at the
    // first success; 100 attempts without one fail the test.
    for (int budget = 0;; ++budget) {
        ASSERT_LT(budget, 100) << "never succeeded";
        Disk disk = start.FailingAt(budget);
        DiskFileSystem files(disk);
        request.mode = row.mode;
        // For Insert, position 0 puts the new page ahead of every old one.
        request.position = 0;
        const imvara::Result result = imvara::WriteCompressedPage(files, name, record, request);
        // Each recorded state of the disk must hold either the old page count or the new one,
        // never a document in between.
        for (const Bytes& state : disk.states) {
            const int pages = PagesIn(state);
            EXPECT_TRUE(pages == row.pagesBefore || pages == row.pagesAfter)
                << "budget " << budget << ": " << pages << " pages";
        }
        // Exactly one file: no temporary or partial file may survive either a failure or a
        // success.
        EXPECT_EQ(disk.files.size(), 1u) << "budget " << budget << ": a file was left beside";
        if (result == imvara::Result::Ok) {
            EXPECT_EQ(PagesIn(disk.files[name]), row.pagesAfter);
            break;
        }
        ++failures;
        // Since this attempt failed, the document must be exactly the original.
        EXPECT_EQ(disk.files[name], original) << "budget " << budget;
    }
    // More than one failure shows at least budgets 0 and 1 hit real operations, so the test
    // exercised several failure points.
    EXPECT_GT(failures, 1);
}

// Most rows pair a page kind with its scanner coding. The last writes a gray page to TiffLzw
// rather than a compressed-image format.
INSTANTIATE_TEST_SUITE_P(
    Compressed, ImvaraCompressedUnderFailure,
    ::testing::Values(FailureRow{"groupFourTiffAppend", PixelKind::Bilevel,
                                 imvara::FormatCode::TiffG4Lzw, imvara::WriteMode::Append, 2, 3},
                      FailureRow{"groupFourTiffInsert", PixelKind::Bilevel,
                                 imvara::FormatCode::TiffG4Lzw, imvara::WriteMode::Insert, 2, 3},
                      FailureRow{"groupFourPdfAppend", PixelKind::Bilevel,
                                 imvara::FormatCode::PdfFlate, imvara::WriteMode::Append, 2, 3},
                      FailureRow{"jpegPdfInsert", PixelKind::Rgb, imvara::FormatCode::PdfJpeg,
                                 imvara::WriteMode::Insert, 2, 3},
                      FailureRow{"jpegFileReplace", PixelKind::Gray, imvara::FormatCode::Jpeg,
                                 imvara::WriteMode::Replace, 1, 1},
                      FailureRow{"groupFourTiffReplace", PixelKind::Bilevel,
                                 imvara::FormatCode::TiffG4Lzw, imvara::WriteMode::Replace, 2, 1},
                      FailureRow{"decodedLzwTiffAppend", PixelKind::Gray,
                                 imvara::FormatCode::TiffLzw, imvara::WriteMode::Append, 2, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace imvara_test
