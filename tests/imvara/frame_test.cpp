// The image library's frame: start-up, bitmap import and its checks, the
// strict setting list of ordinal 63, BMP written and read back, ordinal 51,
// and failures that leave nothing on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/imvara/imvara_test_support.h"

namespace imvara_test {
namespace {

// Only reserved 0 with interface 43 answers ImvOk; the versions either side, any non-zero reserved
// value and version 0 all get ImvErrorUnknownInterface, and each failing pair is printed.
TEST(ImvaraStartup, AnswersZeroOnlyForTheInterfaceItSpeaks) {
    EXPECT_EQ(ImvStartup(0, 43), ImvOk);
    for (auto [reserved, version] : {std::pair{0, 42}, {0, 44}, {1, 43}, {-1, 43}, {0, 0}})
        EXPECT_EQ(ImvStartup(reserved, version), ImvErrorUnknownInterface)
            << reserved << ", " << version;
    // Shutdown answers ImvOk after the one successful start-up above.
    EXPECT_EQ(ImvShutdown(), ImvOk);
}

// The exports are reached by number only, as the DLL binds them.
TEST(ImvaraExports, ResolveByOrdinalAndNotByName) {
    // GetModuleHandleW only finds a DLL already loaded into the process and takes no reference, so
    // nothing here frees the handle.
    HMODULE library = GetModuleHandleW(L"ImvaraA.dll");
    ASSERT_NE(library, nullptr);
    // MAKEINTRESOURCEA turns each number into the pointer-sized value that GetProcAddress reads as
    // an ordinal rather than a name.
    for (int ordinal : {1, 2, 51, 63, 143, 200, 215, 216})
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))),
                  nullptr)
            << ordinal;
    // Each export's name must fail to resolve, so callers can bind only by ordinal.
    for (const char* name :
         {"ImvStartup", "ImvShutdown", "ImvInspectFile", "ImvWriteFile", "ImvImportDib",
          "ImvWriteStreamed", "ImvWriteCompressed", "ImvDecodeCompressed"})
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, name)), nullptr) << name;
    // Ordinal 3 lies in the gap between the exported numbers and must not resolve.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(3))), nullptr);
}

// ---- bitmaps the importer refuses ----------------------------------------

struct BadBitmap {
    // Readable case name, also turned into the gtest parameter name below.
    const char* what;
    DibSpec spec;
    // A non-zero value drops bytes after the block is built, so the header claims more than the
    // block holds.
    std::size_t cutBytes;  // taken off the block's end
};

// A lambda with no captures converts to this function pointer, so each table row can change a
// default DibSpec inline and stay a plain value.
DibSpec With(void (*change)(DibSpec&)) {
    DibSpec spec;
    change(spec);
    return spec;
}

class ImvaraImportRefuses : public ::testing::TestWithParam<BadBitmap> {};

// Every malformed bitmap must get a non-ImvOk result and leave the output handle null.
TEST_P(ImvaraImportRefuses, WithNonZeroAndNoImage) {
    const BadBitmap& row = GetParam();
    DibSpec buildable = row.spec;
    // BuildDib gets a positive width so it can lay out rows; the row's real width, such as 0 or
    // -7, is copied over biWidth at offset 4 afterwards.
    buildable.width = buildable.width > 0 ? buildable.width : 1;
    std::vector<std::uint8_t> dib = BuildDib(buildable, [](int, int, std::uint8_t*) {});
    std::memcpy(&dib[4], &row.spec.width, 4);
    // Cutting happens after patching, so "last row short" loses one pixel byte from the final row.
    dib.resize(dib.size() - row.cutBytes);
    pagorin::UniqueGlobal source = ToGlobal(dib);
    // The output starts non-null so the check below proves the importer clears it on failure
    // rather than leaving it untouched.
    HGLOBAL image = reinterpret_cast<HGLOBAL>(0x1234);
    EXPECT_NE(ImvImportDib(source.get(), &image), ImvOk);
    EXPECT_EQ(image, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, ImvaraImportRefuses,
    ::testing::Values(BadBitmap{"core header", With([](DibSpec& s) { s.headerSize = 12; }), 0},
                      BadBitmap{"header size 39", With([](DibSpec& s) { s.headerSize = 39; }), 0},
                      BadBitmap{"width 0", With([](DibSpec& s) { s.width = 0; }), 0},
                      BadBitmap{"negative width", With([](DibSpec& s) { s.width = -7; }), 0},
                      BadBitmap{"height 0", With([](DibSpec& s) { s.height = 0; }), 0},
                      BadBitmap{"two planes", With([](DibSpec& s) { s.planes = 2; }), 0},
                      BadBitmap{"2 bits", With([](DibSpec& s) {
                                    // Depth 2 is not a BMP depth; the 4-entry palette makes the
                                    // depth the only fault.
                                    s.bitCount = 2;
                                    s.palette = GrayRamp(4);
                                }),
                                0},
                      BadBitmap{"64 bits", With([](DibSpec& s) { s.bitCount = 64; }), 0},
                      BadBitmap{"RLE8", With([](DibSpec& s) {
                                    s.bitCount = 8;
                                    // Compression 1 is BI_RLE8, refused even with a full 256-entry
                                    // palette.
                                    s.compression = 1;
                                    s.palette = GrayRamp(256);
                                }),
                                0},
                      BadBitmap{"JPEG inside", With([](DibSpec& s) { s.compression = 4; }), 0},
                      BadBitmap{"bitfields at 24 bits", With([](DibSpec& s) {
                                    // BI_BITFIELDS (3) with the default 24-bit depth, where masks
                                    // do not apply.
                                    s.compression = 3;
                                    s.masks = {0xFF0000, 0xFF00, 0xFF};
                                }),
                                0},
                      BadBitmap{"overlapping masks", With([](DibSpec& s) {
                                    s.bitCount = 32;
                                    s.compression = 3;
                                    // Green 0x1FF00 shares bit 16 with red 0xFF0000.
                                    s.masks = {0xFF0000, 0x1FF00, 0xFF};
                                }),
                                0},
                      BadBitmap{"broken mask", With([](DibSpec& s) {
                                    s.bitCount = 16;
                                    s.compression = 3;
                                    // Red 0xF00F has a gap between its set bits and shares its low
                                    // four bits with blue 0x001F.
                                    s.masks = {0xF00F, 0x07E0, 0x001F};
                                }),
                                0},
                      BadBitmap{"mask past 16 bits", With([](DibSpec& s) {
                                    s.bitCount = 16;
                                    s.compression = 3;
                                    // Red 0x1F0000 sits above bit 15, outside any 16-bit pixel.
                                    s.masks = {0x1F0000, 0x07E0, 0x001F};
                                }),
                                0},
                      BadBitmap{"more colours than 8 bits hold", With([](DibSpec& s) {
                                    s.bitCount = 8;
                                    // 257 colours cannot be indexed by 8 bits, which reach 256.
                                    s.colorsUsed = 257;
                                    s.palette = GrayRamp(256);
                                }),
                                0},
                      BadBitmap{"palette past the block", With([](DibSpec& s) {
                                    s.bitCount = 8;
                                    // Only 16 palette entries are built for an 8-bit bitmap, so a
                                    // colour table sized from the header runs over the rows and
                                    // past the block.
                                    s.palette = GrayRamp(16);
                                }),
                                0},
                      BadBitmap{"last row short", DibSpec{}, 1},
                      BadBitmap{"masks cut off", With([](DibSpec& s) {
                                    s.width = 1;
                                    s.height = 1;
                                    s.bitCount = 32;
                                    s.compression = 3;
                                    // Only two of the three masks are written and 4 more bytes are
                                    // cut, so the mask table itself ends early.
                                    s.masks = {0xFF0000, 0xFF00};
                                }),
                                4}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "header size 39"
        // becomes "header_size_39".
        std::string n = info.param.what;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// A header that claims sizes whose product overflows, in a small block.
TEST(ImvaraImportRefusesSizes, ThatOverflowOrPassTheBlock) {
    // Each product breaks 32-bit size arithmetic or the block: 60000*60000*4 is about 14.4e9, past
    // 2^32; INT32_MIN has no positive int32; 60001 8-bit pixels need 60004-byte rows against one
    // 4-byte row.
    for (auto [width, height, bits] : {std::tuple{0x7FFFFFFF, 2, 32},
                                       {60000, 60000, 32},
                                       {2, INT32_MIN, 24},
                                       {0x40000000, 0x40000000, 24},
                                       {60001, 1, 8}}) {
        DibSpec spec;
        // A 1x1 24-bit block is a 40-byte header plus one 4-byte row, far smaller than any size
        // claimed below.
        spec.width = 1, spec.height = 1, spec.bitCount = 24;
        std::vector<std::uint8_t> dib = BuildDib(spec, [](int, int, std::uint8_t*) {});
        std::memcpy(&dib[4], &width, 4);
        std::memcpy(&dib[8], &height, 4);
        // biBitCount is the two bytes at offset 14, after biSize, biWidth, biHeight and biPlanes.
        std::memcpy(&dib[14], &bits, 2);
        pagorin::UniqueGlobal source = ToGlobal(dib);
        HGLOBAL image = nullptr;
        // These must fail with ImvErrorBadBitmap specifically, not a general error.
        EXPECT_EQ(ImvImportDib(source.get(), &image), ImvErrorBadBitmap) << width << "x" << height;
        EXPECT_EQ(image, nullptr);
    }
    HGLOBAL image = nullptr;
    // A null source fails and still clears the output.
    EXPECT_NE(ImvImportDib(nullptr, &image), ImvOk);
    EXPECT_EQ(image, nullptr);
    pagorin::UniqueGlobal source = ToGlobal(RgbFixture(24, false).dib);
    // A valid bitmap with nowhere to put the image also fails.
    EXPECT_NE(ImvImportDib(source.get(), nullptr), ImvOk);
}

// ---- bitmaps it takes, written as BMP and read back ------------------------

struct GoodBitmap {
    const char* name;
    Fixture (*make)();
    // 32-bit input is held as 24 bits and 4-bit palettes as 8.
    int bmpBits;  // what the BMP file holds
};

class ImvaraImportAndWriteBmp : public ::testing::TestWithParam<GoodBitmap> {};

TEST_P(ImvaraImportAndWriteBmp, KeepsPixelsColoursAndResolution) {
    // make runs once; the fixture supplies both the bitmap bytes and what it should show.
    const Fixture fixture = GetParam().make();
    TempFolder folder;
    ImportedImage image = Import(fixture.dib);
    ASSERT_TRUE(image);
    const std::wstring name = folder / L"page.bmp";
    // Format 0 yields a BMP here, which ReadBmp below requires.
    ASSERT_EQ(Write(name, image.get(), 0, ImvReplace), ImvOk);
    Picture picture;
    ASSERT_TRUE(ReadBmp(ReadAll(name), &picture));
    EXPECT_EQ(picture.bits, GetParam().bmpBits);
    // The x and y resolutions differ, so an exchanged pair would fail.
    EXPECT_EQ(picture.xDotsPerMeter, 11811);
    EXPECT_EQ(picture.yDotsPerMeter, 7874);
    DibSpec spec;
    // Width and height come from biWidth and biHeight at offsets 4 and 8 of the fixture's header.
    std::memcpy(&spec.width, &fixture.dib[4], 4);
    std::memcpy(&spec.height, &fixture.dib[8], 4);
    ASSERT_EQ(picture.width, spec.width);
    // A negative height marks a top-down bitmap; the BMP read back is compared by magnitude, so
    // -17 expects 17.
    ASSERT_EQ(picture.height, spec.height < 0 ? -spec.height : spec.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Expected gives the colour each pixel must show for the fixture's kind, so every
            // pixel is checked and the first mismatch stops the test.
            const Colour want = Expected(fixture.shows, x, y), got = picture.At(x, y);
            ASSERT_TRUE(got == want) << "at " << x << "," << y << ": " << int(got.r) << " "
                                     << int(got.g) << " " << int(got.b) << " instead of "
                                     << int(want.r) << " " << int(want.g) << " " << int(want.b);
        }
}

// Without masks a 16-bit BMP is 5-5-5 with red at bit 10; with BI_BITFIELDS these masks make it
// 5-6-5 with red at bit 11. Red 200 becomes 25 in either layout.
Fixture Rgb16Fixture(bool bitfields) {
    DibSpec spec;
    spec.bitCount = 16;
    if (bitfields) spec.compression = 3, spec.masks = {0xF800, 0x07E0, 0x001F};
    // Colours that 5 and 6 bits hold exactly: multiples that scale back.
    return {"rgb-16", Shows::Colour, BuildDib(spec, [&](int x, int y, std::uint8_t* row) {
                const Colour c = ColourAt(x, y);
                std::uint16_t v =
                    bitfields ? std::uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3)
                              : std::uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
                // Two bytes per pixel, copied in the machine's little-endian order, as BMP stores
                // them.
                std::memcpy(row + 2 * x, &v, 2);
            })};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImvaraImportAndWriteBmp,
    ::testing::Values(GoodBitmap{"rgb24", [] { return RgbFixture(24, false); }, 24},
                      GoodBitmap{"rgb24topdown", [] { return RgbFixture(24, true); }, 24},
                      GoodBitmap{"rgb32", [] { return RgbFixture(32, false); }, 24},
                      GoodBitmap{"gray8", [] { return GrayFixture(8); }, 8},
                      GoodBitmap{"bilevelSetBlack", [] { return InkFixture(true); }, 1},
                      GoodBitmap{"bilevelSetWhite", [] { return InkFixture(false); }, 1},
                      GoodBitmap{"palette4", [] { return PaletteFixture(4); }, 8},
                      GoodBitmap{"palette8", [] { return PaletteFixture(8); }, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// 16-bit pixels keep what their 5 or 6 bits hold, spread over 0..255.
TEST(ImvaraImportSixteenBits, ScalesEachChannel) {
    // Both 16-bit layouts go through the same check: 5-5-5 without masks and 5-6-5 with them.
    for (bool bitfields : {false, true}) {
        TempFolder folder;
        ImportedImage image = Import(Rgb16Fixture(bitfields).dib);
        ASSERT_TRUE(image);
        // Format -2 also writes a BMP file, which ReadBmp reads back.
        ASSERT_EQ(Write(folder / L"p.bmp", image.get(), -2, ImvReplace), ImvOk);
        Picture picture;
        ASSERT_TRUE(ReadBmp(ReadAll(folder / L"p.bmp"), &picture));
        const Colour c = ColourAt(6, 4), got = picture.At(6, 4);
        const int greenBits = bitfields ? 6 : 5;
        // A 5-bit value v is stretched to 255 with rounding: v=25 gives 6375/31 = 205, remainder
        // 20 > 15, so 206.
        EXPECT_EQ(got.r, (c.r >> 3) * 255 / 31 + ((c.r >> 3) * 255 % 31 > 15 ? 1 : 0));
        // The same rounding written as (v*255 + half)/max: a 6-bit v=40 gives (10200+31)/63 = 162.
        EXPECT_EQ(got.g, ((c.g >> (8 - greenBits)) * 255 + ((1 << greenBits) - 1) / 2) /
                             ((1 << greenBits) - 1));
        // Blue is only required to land within 8 of the source value.
        EXPECT_NEAR(got.b, c.b, 8);
        // Red and blue must differ at this pixel, which fails if the two channels come out equal.
        EXPECT_NE(got.r, got.b);
    }
}

// ---- library images that refer to their bitmap's rows ----------------------

// The self-contained library image of a bitmap whose rows need no
// conversion, built by hand from the block layout (src/core/image.h): the
// header, the palette as R, G, B, 0 and the rows copied as they are.
enum class ImageKind : std::uint32_t { Bilevel = 1, Gray = 2, Palette = 3, Rgb = 4 };

// Builds the block as 13 32-bit header words (52 bytes), then colours as R, G, B, 0, then the
// bitmap's rows unchanged, so stride and row order match the source.
pagorin::UniqueGlobal SelfContainedImage(const std::vector<std::uint8_t>& dib, ImageKind kind) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    // Height by magnitude; row order goes into the flags word instead.
    const std::uint32_t height = std::uint32_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    const std::uint32_t stride = Stride(h.biWidth, h.biBitCount);
    // The bitmap's colour table: biClrUsed if set, otherwise 2^bits for 8 bits or fewer (8 bits
    // with 0 gives 256); none above 8.
    const std::uint32_t dibColours =
        h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : 0;
    // Bilevel images hold 2 colours and palette images a full 256; gray and RGB hold none.
    const std::uint32_t colours = kind == ImageKind::Bilevel   ? 2
                                  : kind == ImageKind::Palette ? 256
                                                               : 0;
    // A palette image's rows start at 52 + 4*256 = 1076.
    const std::uint32_t pixelOffset = 52 + 4 * colours, pixelBytes = stride * height;
    std::vector<std::uint8_t> block(pixelOffset + pixelBytes);
    // The last word's bit 0 marks bottom-up rows and bit 1 marks 24-bit pixels.
    const std::uint32_t header[13] = {0x49564D49,
                                      52,
                                      std::uint32_t(h.biWidth),
                                      height,
                                      std::uint32_t(kind),
                                      h.biBitCount,
                                      stride,
                                      colours,
                                      std::uint32_t(h.biXPelsPerMeter),
                                      std::uint32_t(h.biYPelsPerMeter),
                                      pixelOffset,
                                      pixelBytes,
                                      (h.biHeight > 0 ? 1u : 0u) | (h.biBitCount == 24 ? 2u : 0u)};
    std::memcpy(block.data(), header, sizeof header);
    // The bitmap's quads are B, G, R, reserved and are swapped to R, G, B; entries past the
    // bitmap's table stay zero from the vector's initialisation.
    for (std::uint32_t i = 0; i < colours && i < dibColours; ++i) {
        const std::uint8_t* quad = &dib[40 + 4 * i];
        block[52 + 4 * i] = quad[2], block[53 + 4 * i] = quad[1], block[54 + 4 * i] = quad[0];
    }
    // Rows start after the 40-byte header and the bitmap's colour table, and are copied as
    // stride*height bytes.
    std::memcpy(&block[pixelOffset], &dib[40 + 4 * dibColours], pixelBytes);
    return ToGlobal(block);
}

struct RowsInBitmap {
    const char* name;
    std::vector<std::uint8_t> dib;
    ImageKind kind;
};

// Ordinal 143 keeps the rows in the bitmap for these kinds: every format
// written from its image is byte for byte the file a self-contained image of
// the same pixels gives, whatever the row order and palette polarity.
TEST(ImvaraImageInBitmap, WritesTheSameFilesAsASelfContainedImage) {
    const RowsInBitmap rows[] = {
        {"colour", MakeMatrixFixture(MatrixKind::Colour).dib, ImageKind::Rgb},
        {"colour-top-down", RgbFixture(24, true, 33, 17).dib, ImageKind::Rgb},
        {"gray", MakeMatrixFixture(MatrixKind::Gray).dib, ImageKind::Gray},
        {"ink-set-black", MakeMatrixFixture(MatrixKind::InkSetBlack).dib, ImageKind::Bilevel},
        {"ink-set-white", MakeMatrixFixture(MatrixKind::InkSetWhite).dib, ImageKind::Bilevel},
        {"palette-8", PaletteFixture(8).dib, ImageKind::Palette},
    };
    TempFolder folder;
    for (const RowsInBitmap& row : rows) {
        ImportedImage imported = Import(row.dib);
        ASSERT_TRUE(imported) << row.name;
        // The image holds no copy of the rows.
        EXPECT_LE(GlobalSize(imported.get()), 60u + 4 * 256) << row.name;
        pagorin::UniqueGlobal reference = SelfContainedImage(row.dib, row.kind);
        // Both files are rewritten for each format and compared byte for byte.
        for (int format : {-2, -1, 1, 2, 3, 4, 5, 6, 7, 8}) {
            const std::wstring a = folder / L"from-bitmap", b = folder / L"self-contained";
            ASSERT_EQ(Write(a, imported.get(), format, ImvReplace), ImvOk)
                << row.name << " format " << format;
            ASSERT_EQ(Write(b, reference.get(), format, ImvReplace), ImvOk)
                << row.name << " format " << format;
            const std::vector<std::uint8_t> written = ReadAll(a);
            // An empty result would make the two files match trivially.
            EXPECT_FALSE(written.empty());
            EXPECT_TRUE(written == ReadAll(b)) << row.name << " format " << format;
        }
    }
}

struct BitmapChange {
    const char* what;
    std::vector<std::uint8_t> dib;
    void (*change)(pagorin::UniqueGlobal& bitmap);
    // ImvOk for the converted case; the rest expect ImvErrorBadArgument.
    int result;  // of ordinal 63 afterwards
};

// What happens to the bitmap between ordinals 143 and 63: an image that
// refers to its rows fails cleanly, writing nothing, once the bitmap is
// freed, cut short or no longer the same bitmap; a converted image does not
// depend on it.
TEST(ImvaraImageInBitmap, RefusesABitmapFreedOrChangedSinceTheImport) {
    const BitmapChange changes[] = {
        {"freed", RgbFixture(24, false).dib,
         [](pagorin::UniqueGlobal& b) { GlobalFree(b.release()); }, ImvErrorBadArgument},
        {"one byte cut", RgbFixture(24, false).dib,
         [](pagorin::UniqueGlobal& b) {
             // An ASSERT in a void lambda only returns from the lambda; the test goes on after a
             // failed shrink.
             ASSERT_NE(GlobalReAlloc(b.get(), GlobalSize(b.get()) - 1, 0), nullptr);
         },
         ImvErrorBadArgument},
        {"cut to its header", MakeMatrixFixture(MatrixKind::InkSetBlack).dib,
         [](pagorin::UniqueGlobal& b) { ASSERT_NE(GlobalReAlloc(b.get(), 40, 0), nullptr); },
         ImvErrorBadArgument},
        {"taller", MakeMatrixFixture(MatrixKind::Gray).dib,
         [](pagorin::UniqueGlobal& b) {
             // The lock lasts only for the edit and is released before the write.
             pagorin::GlobalLockGuard lock(b.get());
             // One row more than the import saw, with the block's size unchanged.
             lock.as<BITMAPINFOHEADER>()->biHeight += 1;
         },
         ImvErrorBadArgument},
        {"turned top-down", RgbFixture(24, false).dib,
         [](pagorin::UniqueGlobal& b) {
             pagorin::GlobalLockGuard lock(b.get());
             // Negating the height turns bottom-up rows top-down at the same size.
             lock.as<BITMAPINFOHEADER>()->biHeight *= -1;
         },
         ImvErrorBadArgument},
        {"converted, then freed", Rgb16Fixture(false).dib,
         [](pagorin::UniqueGlobal& b) { GlobalFree(b.release()); }, ImvOk},
    };
    for (const BitmapChange& row : changes) {
        TempFolder folder;
        ImportedImage imported = Import(row.dib);
        ASSERT_TRUE(imported) << row.what;
        // The change is applied to the bitmap that ImportedImage keeps beside its image.
        row.change(imported.bitmap);
        for (int format : {-2, 1, 3, 7})
            EXPECT_EQ(Write(folder / L"page", imported.get(), format, ImvReplace), row.result)
                << row.what << " format " << format;
        if (row.result != ImvOk) {
            // A failed write leaves no file, partial or temporary, in the folder.
            EXPECT_TRUE(folder.Entries().empty()) << row.what;
        }
    }
}

// ---- ordinal 63's settings --------------------------------------------------

TEST(ImvaraWriteSettings, AnythingUnknownFailsAndWritesNothing) {
    TempFolder folder;
    ImportedImage image = Import(RgbFixture(24, false).dib);
    ASSERT_TRUE(image);
    const std::wstring name = folder / L"x.bmp";
    const wchar_t* file = name.c_str();
    HGLOBAL bitmap = image.get();
    // The count 3 is followed by three tag and value pairs; 0x80000006 is the one tag not
    // recognised.
    EXPECT_EQ(ImvWriteFile(file, bitmap, 3, 0x3001, 0, 0x3000, 0, 0x80000006, 85),
              ImvErrorBadArgument)
        << "unknown tag";
    EXPECT_EQ(ImvWriteFile(file, bitmap, 1, 0x3001, 2), ImvErrorBadArgument) << "write mode 2";
    // Mode 3 takes a following position, inside the same single setting; -1 is refused.
    EXPECT_EQ(ImvWriteFile(file, bitmap, 1, 0x3001, 3, -1), ImvErrorBadArgument)
        << "negative position";
    EXPECT_EQ(ImvWriteFile(file, bitmap, 1, 0x3000, 9), ImvErrorBadArgument) << "format 9";
    EXPECT_EQ(ImvWriteFile(file, bitmap, 1, 0x3000, -3), ImvErrorBadArgument) << "format -3";
    EXPECT_EQ(ImvWriteFile(file, bitmap, 1, 0x80000005, 0), ImvErrorBadArgument) << "quality 0";
    EXPECT_EQ(ImvWriteFile(file, bitmap, 1, 0x80000005, 101), ImvErrorBadArgument) << "quality 101";
    EXPECT_EQ(ImvWriteFile(file, bitmap, 2, 0x3000, 0, 0x3000, 0), ImvErrorBadArgument)
        << "a tag twice";
    // A negative count is refused before any setting is read.
    EXPECT_EQ(ImvWriteFile(file, bitmap, -1), ImvErrorBadArgument) << "negative count";
    EXPECT_EQ(ImvWriteFile(nullptr, bitmap, 1, 0x3001, 0), ImvErrorBadArgument) << "no name";
    EXPECT_EQ(ImvWriteFile(L"", bitmap, 1, 0x3001, 0), ImvErrorBadArgument) << "empty name";
    EXPECT_EQ(ImvWriteFile(file, nullptr, 1, 0x3001, 0), ImvErrorBadArgument) << "no image";
    // A bitmap handle is not a library image; neither is a freed one.
    pagorin::UniqueGlobal raw = ToGlobal(RgbFixture(24, false).dib);
    EXPECT_EQ(ImvWriteFile(file, raw.get(), 1, 0x3001, 0), ImvErrorBadArgument) << "foreign handle";
    // The first 40 bytes of a real library image copied into a 40-byte block give a valid-looking
    // start with nothing after it.
    pagorin::UniqueGlobal shortCopy = ToGlobal(std::vector<std::uint8_t>(40, 0));
    {
        // Both locks end with this block, before the write below uses the handle.
        pagorin::GlobalLockGuard from(bitmap), to(shortCopy.get());
        std::memcpy(to.get(), from.get(), 40);
    }
    EXPECT_EQ(ImvWriteFile(file, shortCopy.get(), 1, 0x3001, 0), ImvErrorBadArgument)
        << "cut library image";
    // None of the refused calls above created a file.
    EXPECT_TRUE(folder.Entries().empty());
    // The same call with known settings in any order works; none at all too.
    EXPECT_EQ(ImvWriteFile(file, bitmap, 3, 0x80000005, 50, 0x3000, -2, 0x3001, 0), ImvOk);
    // A count of zero means no settings, and the write still succeeds.
    EXPECT_EQ(ImvWriteFile((folder / L"y.bmp").c_str(), bitmap, 0), ImvOk);
}

TEST(ImvaraWriteFailures, UncreatableNamesLeaveNothing) {
    TempFolder folder;
    ImportedImage image = Import(RgbFixture(24, false).dib);
    ASSERT_TRUE(image);
    for (int format : {-2, -1, 1, 3, 7}) {
        // A name inside a folder that does not exist fails to open in both replace and append
        // modes, for every format.
        EXPECT_EQ(Write(folder / L"missing-folder\\page.tif", image.get(), format, ImvReplace),
                  ImvErrorCannotOpen);
        EXPECT_EQ(Write(folder / L"missing-folder\\page.tif", image.get(), format, ImvAppend),
                  ImvErrorCannotOpen);
    }
    // A folder in the file's place is not replaced.
    CreateDirectoryW((folder / L"taken.bmp").c_str(), nullptr);
    EXPECT_NE(Write(folder / L"taken.bmp", image.get(), -2, ImvReplace), ImvOk);
    // The failed write leaves only the folder, with no new file beside it.
    EXPECT_EQ(folder.Entries(), std::vector<std::wstring>{L"taken.bmp"});
    RemoveDirectoryW((folder / L"taken.bmp").c_str());
}

// Single-image formats are replaced whatever the mode says.
TEST(ImvaraWriteModes, BmpIsReplacedInEveryMode) {
    TempFolder folder;
    ImportedImage colour = Import(RgbFixture(24, false).dib);
    ImportedImage ink = Import(InkFixture(true).dib);
    const std::wstring name = folder / L"page.bmp";
    ASSERT_EQ(Write(name, colour.get(), -2, ImvReplace), ImvOk);
    for (int mode : {ImvAppend, ImvInsert}) {
        // Append writes the bilevel image and insert at position 0 the colour one; each time the
        // file holds only the last image, so its depth reads 1 after append and 24 after insert.
        ASSERT_EQ(Write(name, mode == ImvAppend ? ink.get() : colour.get(), -2, mode, 0), ImvOk);
        ImvFileInfo info;
        ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
        EXPECT_EQ(info.imageCount, 1);
        EXPECT_EQ(info.bitsPerPixel, mode == ImvAppend ? 1 : 24);
    }
    // The folder still holds the one file after both modes.
    EXPECT_EQ(folder.Entries(), std::vector<std::wstring>{L"page.bmp"});
}

// ---- ordinal 51 --------------------------------------------------------------

TEST(ImvaraInspectFile, DescribesABmpItWrote) {
    TempFolder folder;
    ImportedImage image = Import(GrayFixture(8).dib);
    // The upper-case name and extension must still be written and recognised as BMP.
    const std::wstring name = folder / L"Gray.BMP";
    ASSERT_EQ(Write(name, image.get(), 0, ImvReplace), ImvOk);
    ImvFileInfo info;
    // Filling with 0xCD makes any field the call leaves unset fail its check.
    std::memset(&info, 0xCD, sizeof info);
    ASSERT_EQ(ImvInspectFile(name.c_str(), &info), ImvOk);
    EXPECT_EQ(info.format, ImvFormatBmp);
    // GrayFixture(8) is 7 by 5 pixels.
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.height, 5);
    EXPECT_EQ(info.bitsPerPixel, 8);
    EXPECT_EQ(info.xDotsPerMeter, 11811);
    EXPECT_EQ(info.yDotsPerMeter, 7874);
    // The reported size equals the bytes actually on disk.
    EXPECT_EQ(info.fileSize, ReadAll(name).size());
    EXPECT_EQ(info.imageCount, 1);
}

TEST(ImvaraInspectFile, FailsForFilesItCannotRead) {
    TempFolder folder;
    ImportedImage image = Import(RgbFixture(24, false).dib);
    ASSERT_EQ(Write(folder / L"whole.bmp", image.get(), -2, ImvReplace), ImvOk);
    std::vector<std::uint8_t> bmp = ReadAll(folder / L"whole.bmp");
    // Writes the bytes to a file in the temporary folder and returns its full path.
    auto put = [&](const wchar_t* n, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(Narrow(folder / n), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return folder / n;
    };
    // The last 10 bytes are dropped, so the header claims more data than the file holds.
    const std::vector<std::uint8_t> truncated(bmp.begin(), bmp.end() - 10);
    const std::string text = "just some words, not an image\n";
    ImvFileInfo info;
    for (const std::wstring& name :
         {folder / L"none.bmp", put(L"cut.bmp", truncated),
          put(L"text.bmp", std::vector<std::uint8_t>(text.begin(), text.end())),
          put(L"empty.tif", {}), folder.Path()})
        EXPECT_NE(ImvInspectFile(name.c_str(), &info), ImvOk) << Narrow(name);
    // A null name fails, and a null output below fails for a readable file.
    EXPECT_NE(ImvInspectFile(nullptr, &info), ImvOk);
    EXPECT_NE(ImvInspectFile((folder / L"whole.bmp").c_str(), nullptr), ImvOk);
}

}  // namespace
}  // namespace imvara_test
