// Writes the seed corpus of the fuzz targets: small bitmaps of every kind,
// TIFF files from every compression (one and two pages, both byte orders,
// classic and BigTIFF)
// and PDF files (new, updated, and with a nested page tree), among them
// small forms of the documents made to cost a reader much work
// (tests/imvara/crafted_pdfs.h) and deep or miscounted page trees.
//
//   fuzz_seeds <corpus folder>   (makes dib/, tiff/ and pdf/ in it)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/imvara/crafted_pdfs.h"
#include "dib.h"
#include "formats.h"
#include "pdf_write.h"
#include "tiff_file.h"

using namespace imvara;

namespace {

// Writes the bytes to the path in binary mode; if the file cannot be opened, it prints the
// system's reason and ends the whole run with exit code 1, so a missing dib, tiff or pdf folder
// stops the seeding.
void Save(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file in memory for the page writer.
struct MemoryUpdateFile final : UpdateFile {
    explicit MemoryUpdateFile(Bytes start) : bytes(std::move(start)) {}
    std::uint64_t Size() const override { return bytes.size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        return MemoryReader(bytes.data(), bytes.size()).ReadAt(offset, out, size);
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        // A write past the end grows the buffer and zero-fills the gap: with 8 bytes held,
        // WriteAt(16, data, 4) leaves 20 bytes, with bytes 8 to 15 zero.
        if (bytes.size() < offset + size) bytes.resize(std::size_t(offset + size));
        std::memcpy(bytes.data() + offset, data, size);
        return true;
    }
    bool Flush() override { return true; }
    bool Truncate(std::uint64_t size) override {
        bytes.resize(std::size_t(size));
        return true;
    }
    Bytes bytes;
};

// Builds a bitmap as a 40-byte header, then three channel masks when compression is 3 (5-6-5 at 16
// bits, 8-8-8 otherwise), then paletteCount entries, then the pixel rows.
Bytes Dib(int width, int height, int bits, std::uint32_t compression, int paletteCount,
          bool gray = false) {
    Bytes b(40, 0);
    // Rows are padded to whole 32-bit words: width 9 at 1 bit gives (9+31)/32*4 = 4 bytes, and
    // width 5 at 24 bits gives (120+31)/32*4 = 16 bytes.
    const std::uint32_t stride = std::uint32_t((width * bits + 31) / 32 * 4);
    PutLe32(&b[0], 40);
    PutLe32(&b[4], std::uint32_t(width));
    PutLe32(&b[8], std::uint32_t(height));
    PutLe16(&b[12], 1);
    PutLe16(&b[14], std::uint32_t(bits));
    PutLe32(&b[16], compression);
    PutLe32(&b[24], 11811);
    PutLe32(&b[28], 11811);
    PutLe32(&b[32], std::uint32_t(paletteCount));
    if (compression == 3) {
        AppendLe32(b, bits == 16 ? 0xF800 : 0xFF0000);
        AppendLe32(b, bits == 16 ? 0x07E0 : 0xFF00);
        AppendLe32(b, bits == 16 ? 0x001F : 0xFF);
    }
    for (int i = 0; i < paletteCount; ++i) {
        // The gray ramp spreads the entries evenly from 0 to 255: 2 entries give 0 and 255, and 16
        // give steps of 17; colored palettes ignore v.
        const std::uint8_t v = std::uint8_t(i * 255 / (paletteCount - 1));
        if (gray) {
            b.insert(b.end(), {v, v, v, 0});
        } else {
            b.insert(b.end(), {std::uint8_t(i * 7), std::uint8_t(i * 3), std::uint8_t(255 - i), 0});
        }
    }
    // A negative height marks top-down rows, so the row count uses its magnitude; every byte of
    // every stride, padding included, gets the pattern i*31.
    const std::size_t rows = std::size_t(height < 0 ? -height : height);
    for (std::size_t i = 0; i < stride * rows; ++i) b.push_back(std::uint8_t(i * 31));
    return b;
}

// Checks the bitmap, converts it into a zeroed block of layout.outSize, and parses that block back
// into view; any failure answers false.
bool Image(const Bytes& dib, Bytes* block, ImageView* view) {
    DibLayout layout;
    if (!CheckDib(dib.data(), dib.size(), &layout)) return false;
    block->assign(layout.outSize, 0);
    ConvertDib(dib.data(), layout, block->data());
    return ParseLibraryImage(block->data(), block->size(), view);
}

}  // namespace

// Answers 2 without exactly one argument, and 1 as soon as any container seed cannot be built or
// read back.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string root = argv[1];
    // Covers 24-bit bottom-up and top-down, 1, 4 and 8 bits with palettes, and 16 and 32 bits both
    // plain and with masks.
    const std::vector<Bytes> dibs = {
        Dib(5, 3, 24, 0, 0),  Dib(5, -3, 24, 0, 0), Dib(9, 2, 1, 0, 2),
        Dib(4, 4, 8, 0, 256), Dib(3, 3, 4, 0, 16),  Dib(3, 2, 16, 0, 0),
        Dib(3, 2, 16, 3, 0),  Dib(2, 2, 32, 3, 0),  Dib(2, 2, 32, 0, 0)};
    int n = 0;
    for (const Bytes& dib : dibs) Save(root + "/dib/seed-" + std::to_string(n++), dib);

    // Images of each kind for the container seeds.
    std::vector<Bytes> blocks(4);
    std::vector<ImageView> views(4);
    // RGB, bilevel, gray, palette.
    const Bytes sources[4] = {dibs[0], Dib(9, 2, 1, 0, 2, true), Dib(4, 4, 8, 0, 256, true),
                              dibs[4]};
    // The bilevel and gray sources are remade with gray ramps, while dibs[4] keeps its colored
    // 16-entry palette.
    for (int i = 0; i < 4; ++i)
        if (!Image(sources[i], &blocks[std::size_t(i)], &views[std::size_t(i)])) return 1;

    n = 0;
    EncodeOptions options;
    for (const ImageView& view : views) {
        for (Compression c : {Compression::None, Compression::Lzw, Compression::Deflate,
                              Compression::Jpeg, Compression::Group4}) {
            Bytes tiff;
            // A compression the encoder refuses for this kind of image is skipped, not treated as
            // a failure.
            if (!EncodeTiff(view, c, options, &tiff)) continue;
            Save(root + "/tiff/seed-" + std::to_string(n++), tiff);
            // The same page twice, in each byte order, classic and BigTIFF.
            MemoryReader reader(tiff.data(), tiff.size());
            TiffFile file;
            TiffPage page;
            if (!file.Read(reader) || !file.LoadPage(reader, 0, &page)) return 1;
            // Bit 0 picks the byte order and bit 1 BigTIFF, so form 3 is big-endian BigTIFF.
            for (int form = 0; form < 4; ++form) {
                TiffForm f;
                f.bigEndian = form & 1;
                f.bigTiff = form & 2;
                MemoryUpdateFile out(TiffHeader(f));
                // Each copy lands at the current end of the file, and its directory offset goes
                // into the previous pointer: the header's first pointer for copy 0, then copy 0's
                // next pointer, which chains the two pages.
                std::uint64_t pointer = f.FirstPointer();
                for (int copy = 0; copy < 2; ++copy) {
                    TiffLayout layout;
                    std::uint8_t link[8];
                    if (!LayOutTiffPage(page, out.Size(), f, &layout) ||
                        !WriteTiffPage(reader, page, layout, out.Size(), out))
                        return 1;
                    PutTiffOffset(link, layout.directoryOffset, f);
                    out.WriteAt(pointer, link, f.OffsetSize());
                    pointer = layout.nextPointerOffset;
                }
                Save(root + "/tiff/seed-" + std::to_string(n++), out.bytes);
            }
        }
    }

    // PDF seeds restart their numbering because they go to a folder of their own.
    n = 0;
    for (FormatCode format : {FormatCode::PdfJpeg, FormatCode::PdfFlate}) {
        for (const ImageView& view : views) {
            PdfImage page;
            if (!MakePdfImage(view, format, options, &page)) return 1;
            Bytes pdf;
            VectorSink sink(pdf);
            if (!WriteNewPdfDocument(page, sink)) return 1;
            Save(root + "/pdf/seed-" + std::to_string(n++), pdf);
            // Each position reopens the new document from its bytes and appends the update to a
            // copy of them, so the seed holds the original followed by its update.
            for (std::uint32_t position : {0u, UINT32_MAX}) {
                MemoryReader reader(pdf.data(), pdf.size());
                PdfDocument document(reader);
                Bytes two = pdf;
                VectorSink update(two);
                if (document.Open() != Result::Ok || !document.ReadAllSections() ||
                    WritePdfUpdate(document, page, position, update) != Result::Ok)
                    return 1;
                Save(root + "/pdf/seed-" + std::to_string(n++), two);
            }
        }
    }
    const std::size_t kMiB = std::size_t(1) << 20;
    const std::vector<std::string> crafted = {imvara_test::XrefStreamChain(10, kMiB, false),
                                              imvara_test::XrefStreamChain(10, kMiB, true),
                                              imvara_test::XrefStreamChain(4, 4096, false, 8000000),
                                              imvara_test::ObjectStreamsSpread(9, 200, kMiB, false),
                                              imvara_test::ObjectStreamsSpread(9, 200, kMiB, true),
                                              imvara_test::TableChain(800),
                                              imvara_test::DeepTree(40),
                                              imvara_test::DeepTree(300),
                                              imvara_test::CountedWrong(0),
                                              imvara_test::CountedWrong(2)};
    // Numbering restarts here, but the crafted- prefix keeps these names apart from the seed-
    // files in the same folder.
    n = 0;
    for (const std::string& pdf : crafted)
        Save(root + "/pdf/crafted-" + std::to_string(n++), Bytes(pdf.begin(), pdf.end()));
    return 0;
}
