// Writes every fixture in every format, and multipage files built by
// append and insert, through the real ImvaraA.dll under Wine. Beside the
// files it leaves reference pictures (PPM) and a manifest for the native
// step (read_back.py), which reads every file with Debian's own tools.
//
//   imvara_write_matrix <output folder>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"

using namespace imvara_test;

namespace {

// Each char is copied into one wchar_t with no code-page conversion, so only an ASCII path keeps
// its characters.
std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Both calls pass write mode, format and quality 95. Only ImvInsert puts the page position right
// after the mode value, so the other modes pass one argument fewer.
int Write(const std::string& path, HGLOBAL image, int format, int mode, int position = 0) {
    const std::wstring name = Wide(path);
    if (mode == ImvInsert)
        return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, position,
                            IMV_TAG_FORMAT, format, IMV_TAG_QUALITY, 95);
    return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT, format,
                        IMV_TAG_QUALITY, 95);
}

// Writes a binary PPM (P6): a header with width, height and a maximum of 255, then rows from top
// to bottom with three bytes r, g, b per pixel. It answers false if the file does not open or
// fclose reports an error.
bool WriteReference(const std::string& path, const MatrixFixture& fixture) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", fixture.width, fixture.height);
    for (int y = 0; y < fixture.height; ++y)
        for (int x = 0; x < fixture.width; ++x) {
            const Colour colour = fixture.At(x, y);
            std::fputc(colour.r, out), std::fputc(colour.g, out), std::fputc(colour.b, out);
        }
    return std::fclose(out) == 0;
}

// The bytes go out unchanged, and nothing is reported if the file cannot be opened.
void Save(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
}

// A big-endian TIFF as another program writes it: one uncompressed gray
// page of the gray fixture, 300 x 200 dpi.
std::string BigEndianGrayTiff() {
    // "MM" declares big-endian order, so u16 and u32 append the most significant byte first.
    std::string tiff = "MM";
    auto u16 = [&](unsigned v) { tiff += char(v >> 8), tiff += char(v & 0xFF); };
    auto u32 = [&](unsigned long v) { u16(unsigned(v >> 16)), u16(unsigned(v & 0xFFFF)); };
    // Byte layout: an 8-byte header, then 48 * 32 = 1536 pixel bytes from offset 8. The two 8-byte
    // resolution rationals start at 8 + 1536 = 1544, so the directory starts at 1544 + 16 = 1560.
    const unsigned pixels = 8, resolution = pixels + 48 * 32, directory = resolution + 16;
    u16(42);
    u32(directory);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) tiff += char(BlockGray(x, y));
    // X resolution 300/1 sits at 1544 and Y resolution 200/1 at 1552, the offsets that tags 282
    // and 283 give.
    u32(300), u32(1), u32(200), u32(1);
    struct Entry {
        unsigned tag, type;
        unsigned long count, value;
    };
    // TIFF tags in ascending order: width 48, length 32, 8 bits, no compression, black-is-zero,
    // strip offset, 1 sample, 32 rows per strip, 1536 strip bytes, the two resolution offsets, and
    // unit 2 (inch).
    const Entry entries[] = {{256, 3, 1, 48},
                             {257, 3, 1, 32},
                             {258, 3, 1, 8},
                             {259, 3, 1, 1},
                             {262, 3, 1, 1},
                             {273, 4, 1, pixels},
                             {277, 3, 1, 1},
                             {278, 3, 1, 32},
                             {279, 4, 1, 1536},
                             {282, 5, 1, resolution},
                             {283, 5, 1, resolution + 8},
                             {296, 3, 1, 2}};
    u16(sizeof entries / sizeof entries[0]);
    for (const Entry& e : entries) {
        u16(e.tag), u16(e.type), u32(e.count);
        // A SHORT value (type 3) is left-justified in the 4-byte value field, so two zero bytes
        // follow it. LONG values and RATIONAL offsets fill all four bytes.
        if (e.type == 3) {
            u16(unsigned(e.value)), u16(0);
        } else {
            u32(e.value);
        }
    }
    // A next-directory offset of 0 ends the chain after one page.
    u32(0);
    return tiff;
}

// A PDF as another program writes it: a page tree two levels deep (the
// first page sits in a node of its own, which turns its pages by 90
// degrees), both pages showing one shared, unfiltered gray image of the gray
// fixture.
std::string NestedPdf() {
    // 48 x 32 gray pixels at one byte each give 1536 bytes, matching the image's /Length 1536.
    std::string image;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) image += char(BlockGray(x, y));
    // Both page dictionaries share this text: their resources name object 7 as Img and their
    // contents are object 6.
    const std::string page =
        "/Type /Page /MediaBox [0 0 11.52 11.52] /Resources <</XObject <</Img 7 0 R>>>> /Contents "
        "6 0 R";
    const std::string drawing = "q 11.52 0 0 11.52 0 0 cm /Img Do Q";
    // Object number is index + 1. Root node 2 has kids 3 and 4; node 3 carries Rotate 90 and holds
    // page 5. Page order is therefore 5 then 4, both gray.
    const std::string objects[] = {
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>",
        "<</Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 /Rotate 90>>",
        "<<" + page + " /Parent 2 0 R>>",
        "<<" + page + " /Parent 3 0 R>>",
        "<</Length " + std::to_string(drawing.size()) + ">>\nstream\n" + drawing + "\nendstream",
        "<</Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Length 1536>>"
        "\nstream\n" +
            image + "\nendstream"};
    std::string pdf = "%PDF-1.3\n";
    std::vector<std::size_t> offsets;
    // Each offset is taken before its "N 0 obj" line is appended, which is the byte position the
    // xref table needs.
    for (std::size_t i = 0; i < 7; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Eight entries: the free head (object 0, generation 65535), then one in-use entry per object.
    // Each formatted line is 20 bytes, which fits the 24-byte buffer with its terminator.
    pdf += "xref\n0 8\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010u 00000 n \n", unsigned(offset));
        pdf += line;
    }
    // startxref gives the byte offset of the "xref" keyword recorded above.
    pdf += "trailer\n<</Size 8 /Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Paths are joined with a backslash, the Windows separator.
    const std::string folder = std::string(argv[1]) + "\\";
    // The result is not checked. If the folder is missing, the first fopen below fails and the run
    // ends with 1.
    CreateDirectoryA(argv[1], nullptr);
    if (ImvStartup(0, 43) != ImvOk) return 1;

    // The three vectors run in parallel in loop order: index 0 colour, 1 gray, 2 ink-set-black, 3
    // ink-set-white, 4 palette. The multipage writes depend on these indices.
    std::vector<MatrixFixture> fixtures;
    // The bitmaps stay until their library images are freed.
    std::vector<pagorin::UniqueGlobal> bitmaps;
    std::vector<HGLOBAL> images;
    for (MatrixKind kind : {MatrixKind::Colour, MatrixKind::Gray, MatrixKind::InkSetBlack,
                            MatrixKind::InkSetWhite, MatrixKind::Palette}) {
        fixtures.push_back(MakeMatrixFixture(kind));
        bitmaps.push_back(ToGlobal(fixtures.back().dib));
        HGLOBAL image = nullptr;
        if (ImvImportDib(bitmaps.back().get(), &image) != ImvOk) {
            std::fprintf(stderr, "import of %s failed\n", fixtures.back().name);
            return 1;
        }
        images.push_back(image);
        if (!WriteReference(folder + "ref-" + fixtures.back().name + ".ppm", fixtures.back()))
            return 1;
    }

    // Each manifest line holds the file name, its format code and, for multipage files, the
    // expected fixture names page by page.
    FILE* manifest = std::fopen((folder + "manifest.txt").c_str(), "w");
    if (!manifest) return 1;
    int failures = 0;
    // A failure is counted instead of ending the run, so every other file is still written; any
    // failure makes the exit code 1.
    auto check = [&](int result, const std::string& what) {
        if (result != ImvOk) {
            std::fprintf(stderr, "%s: result %d\n", what.c_str(), result);
            ++failures;
        }
    };

    // Every fixture in every format code, single page. Format 0 goes by the
    // extension, in mixed case.
    struct Code {
        int format;
        const char* extension;
    };
    const Code codes[] = {{-2, "bmp"}, {-1, "png"}, {1, "jpg"},  {2, "tif"}, {3, "tif"},
                          {4, "tif"},  {5, "tif"},  {6, "tif"},  {7, "pdf"}, {8, "pdf"},
                          {0, "Tif"},  {0, "PDF"},  {0, "jpeg"}, {0, "PnG"}, {0, "xyz"}};
    for (const Code& code : codes) {
        for (std::size_t i = 0; i < fixtures.size(); ++i) {
            // For example, format 3 with a fixture named gray gives "single-3-gray.tif".
            const std::string file = "single-" + std::to_string(code.format) + "-" +
                                     fixtures[i].name + "." + code.extension;
            check(Write(folder + file, images[i], code.format, ImvReplace), file);
            std::fprintf(manifest, "%s %d %s\n", file.c_str(), code.format, fixtures[i].name);
        }
    }

    // Multipage: create by append, append, insert in the middle, insert at
    // the front, insert past the end. Pages end as: gray, colour, palette,
    // ink-set-white, ink-set-black, colour.
    for (int format : {2, 3, 4, 5, 6, 7, 8}) {
        // Codes 7 and 8 get .pdf and 2 to 6 get .tif, as in the single-page table.
        const std::string file =
            std::string("multi-") + std::to_string(format) + (format >= 7 ? ".pdf" : ".tif");
        const std::string path = folder + file;
        // Trace: [colour], then [colour, ink-set-white], then palette at 1 gives [colour, palette,
        // ink-set-white]. Gray at 0 comes next; ink-set-black at 4 equals the page count and lands
        // last. Position 99 adds a sixth page.
        check(Write(path, images[0], format, ImvAppend), file + " append colour");
        check(Write(path, images[3], format, ImvAppend), file + " append ink-set-white");
        check(Write(path, images[4], format, ImvInsert, 1), file + " insert palette at 1");
        check(Write(path, images[1], format, ImvInsert, 0), file + " insert gray at 0");
        check(Write(path, images[2], format, ImvInsert, 4), file + " insert ink-set-black at 4");
        check(Write(path, images[0], format, ImvInsert, 99), file + " insert colour past the end");
        std::fprintf(manifest, "%s %d gray colour palette ink-set-white ink-set-black colour\n",
                     file.c_str(), format);
    }
    // Replace after append: one page again.
    {
        const std::string path = folder + "replaced-3.tif";
        check(Write(path, images[0], 3, ImvAppend), "replaced-3 append");
        check(Write(path, images[2], 3, ImvAppend), "replaced-3 append");
        // The replace after two appends must leave only the gray page.
        check(Write(path, images[1], 3, ImvReplace), "replaced-3 replace");
        std::fprintf(manifest, "replaced-3.tif 3 gray\n");
    }
    // Files written by others: big-endian TIFF (stays big-endian) and a
    // nested PDF page tree.
    {
        const std::string path = folder + "foreign-mm.tif";
        Save(path, BigEndianGrayTiff());
        // The file starts as one gray page. Appending colour gives [gray, colour], and inserting
        // at 0 gives [ink-set-black, gray, colour].
        check(Write(path, images[0], 2, ImvAppend), "foreign-mm append colour");
        check(Write(path, images[2], 2, ImvInsert, 0), "foreign-mm insert ink-set-black at 0");
        std::fprintf(manifest, "foreign-mm.tif 2 ink-set-black gray colour\n");
    }
    {
        const std::string path = folder + "foreign-nested.pdf";
        // The pages start as [gray, gray]. Ink-set-black at 0, then palette at 1, then the colour
        // append give five pages.
        Save(path, NestedPdf());
        check(Write(path, images[2], 8, ImvInsert, 0), "foreign-nested insert ink-set-black at 0");
        check(Write(path, images[4], 8, ImvInsert, 1), "foreign-nested insert palette at 1");
        check(Write(path, images[0], 8, ImvAppend), "foreign-nested append colour");
        std::fprintf(manifest, "foreign-nested.pdf 8 ink-set-black palette gray gray colour\n");
    }
    std::fclose(manifest);
    // The library images are freed before shutdown, while the bitmaps vector still holds their
    // blocks.
    for (HGLOBAL image : images) GlobalFree(image);
    ImvShutdown();
    return failures ? 1 : 0;
}
