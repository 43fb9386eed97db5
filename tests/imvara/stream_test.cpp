// Ordinal 200: pages whose rows arrive while they are written. The same page
// written by ordinal 63 from a whole bitmap and by ordinal 200 band by band
// gives the same bytes in every format, kind and write mode; a page that the
// filler ends leaves the document as it was and nothing beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/imvara/imvara_test_support.h"

namespace imvara_test {
namespace {

// A page in both forms: a bitmap for ordinal 63 and its description for
// ordinal 200, whose filler copies the same rows top row first.
struct Page {
    std::vector<std::uint8_t> dib;
    ImvStreamPage description{};
    std::uint32_t pixelOffset = 0;
    std::uint32_t stride = 0;

    const std::uint8_t* Row(std::uint32_t y) const {
        const std::uint32_t rows = std::uint32_t(description.height);
        return dib.data() + pixelOffset + std::size_t(rows - 1 - y) * stride;
    }
};

enum class Kind { Colour, Gray, Palette, InkSetBlack, InkSetWhite };

// Noise, so that the encoders' bands and strips carry real data, with an
// asymmetric ramp that shows a flipped or swapped row.
std::uint8_t Noise(int x, int y, int channel) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^
                      std::uint32_t(channel) * 83492791u;
    h ^= h >> 13;
    return std::uint8_t((h & 0x3F) + (x + 2 * y + 60 * channel) % 190);
}

// Wide enough that the library's window (about 1 MB, whole 16-row bands)
// turns over a few times on every kind.
Page MakePage(Kind kind, int height = 700) {
    DibSpec spec;
    spec.height = height;
    switch (kind) {
    case Kind::Colour: spec.width = 1203, spec.bitCount = 24; break;
    case Kind::Gray: spec.width = 3001, spec.bitCount = 8, spec.palette = GrayRamp(256); break;
    case Kind::Palette:
        // A whole table, as a scan's palette page has.
        spec.width = 2999, spec.bitCount = 8;
        for (int i = 0; i < 256; ++i)
            spec.palette.push_back(
                {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0});
        break;
    case Kind::InkSetBlack:
        spec.width = 20001, spec.bitCount = 1, spec.palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        break;
    case Kind::InkSetWhite:
        spec.width = 19995, spec.bitCount = 1, spec.palette = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        break;
    }
    Page page;
    page.dib = BuildDib(spec, [&](int x, int y, std::uint8_t* row) {
        switch (spec.bitCount) {
        case 24:
            for (int c = 0; c < 3; ++c) row[3 * x + c] = Noise(x, y, c);
            break;
        case 8: row[x] = Noise(x, y, kind == Kind::Gray ? 0 : 1); break;
        default:
            if (Noise(x, y, 2) > 120) SetBits(row, x, 1, 1);
            break;
        }
    });
    ImvStreamPage& d = page.description;
    d.width = spec.width;
    d.height = spec.height;
    d.bitsPerPixel = spec.bitCount;
    d.flags = IMV_STREAM_BLUE_FIRST;  // the bitmap's own order
    d.xDotsPerMeter = spec.xDotsPerMeter;
    d.yDotsPerMeter = spec.yDotsPerMeter;
    d.colourCount = LONG(spec.palette.size());
    for (std::size_t i = 0; i < spec.palette.size(); ++i)
        d.colours[i] = RGBQUAD{spec.palette[i].b, spec.palette[i].g, spec.palette[i].r, 0};
    page.pixelOffset = 40 + 4 * std::uint32_t(spec.palette.size());
    page.stride = Stride(spec.width, spec.bitCount);
    return page;
}

// What the library asked of the filler, and how it answers.
struct Filler {
    const Page* page = nullptr;
    std::uint32_t endAtRow = UINT32_MAX;  // FALSE for the band holding this row
    bool keep = true;                     // the answer to the last call
    std::uint32_t nextRow = 0;
    bool inOrder = true;
    int lastCalls = 0;

    static BOOL CALLBACK Fill(void* context, UINT first, UINT count, BYTE* rows, UINT stride) {
        auto* self = static_cast<Filler*>(context);
        if (count == 0) {
            ++self->lastCalls;
            return self->keep;
        }
        self->inOrder = self->inOrder && first == self->nextRow && self->lastCalls == 0;
        self->nextRow = first + count;
        if (self->endAtRow >= first && self->endAtRow < first + count) return FALSE;
        const std::uint32_t bytes = self->page->stride;
        if (stride < bytes) return FALSE;
        for (UINT i = 0; i < count; ++i)
            std::memcpy(rows + std::size_t(i) * stride, self->page->Row(first + i), bytes);
        return TRUE;
    }
};

int WriteStreamed(const std::wstring& name, const Page& page, int format, int mode, Filler* filler,
                  int position = 0) {
    ImvStreamSettings settings{mode, position, format, 85};
    filler->page = &page;
    return ImvWriteStreamed(name.c_str(), &page.description, &settings, &Filler::Fill, filler);
}

struct FormatRow {
    int format;
    const wchar_t* extension;
};
// BMP holds its rows bottom row first: it is refused (see below).
constexpr FormatRow kFormats[] = {
    {ImvFormatPng, L"png"},       {ImvFormatJpeg, L"jpg"},    {ImvFormatTiff, L"tif"},
    {ImvFormatTiffG4Lzw, L"tif"}, {ImvFormatTiffLzw, L"tif"}, {ImvFormatTiffDeflate, L"tif"},
    {ImvFormatTiffJpeg, L"tif"},  {ImvFormatPdfJpeg, L"pdf"}, {ImvFormatPdfFlate, L"pdf"}};
constexpr Kind kKinds[] = {Kind::Colour, Kind::Gray, Kind::Palette, Kind::InkSetBlack,
                           Kind::InkSetWhite};

class ImvaraStreamed : public ::testing::TestWithParam<std::tuple<FormatRow, Kind>> {};

// Every format and kind: the same bytes as the whole bitmap's, every row
// asked once in order and the page confirmed once.
TEST_P(ImvaraStreamed, WritesTheBytesOfTheWholeBitmap) {
    const auto [format, kind] = GetParam();
    const Page page = MakePage(kind);
    ImportedImage image = Import(page.dib);
    ASSERT_TRUE(image);
    TempFolder folder;
    const std::wstring whole = folder / (L"whole." + std::wstring(format.extension));
    const std::wstring streamed = folder / (L"streamed." + std::wstring(format.extension));
    ASSERT_EQ(Write(whole, image.get(), format.format, ImvReplace), ImvOk);
    Filler filler;
    ASSERT_EQ(WriteStreamed(streamed, page, format.format, ImvReplace, &filler), ImvOk);
    EXPECT_TRUE(filler.inOrder);
    EXPECT_EQ(filler.nextRow, std::uint32_t(page.description.height));
    EXPECT_EQ(filler.lastCalls, 1);
    EXPECT_TRUE(ReadAll(whole) == ReadAll(streamed)) << Narrow(streamed);
    EXPECT_EQ(folder.Entries().size(), 2u) << Narrow(folder.Listing());
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndKind, ImvaraStreamed,
                         ::testing::Combine(::testing::ValuesIn(kFormats),
                                            ::testing::ValuesIn(kKinds)),
                         [](const auto& info) {
                             return "format" + std::to_string(std::get<0>(info.param).format + 1) +
                                    "_kind" + std::to_string(int(std::get<1>(info.param)));
                         });

// Documents extended by a streamed page: byte for byte what ordinal 63 makes
// of the same page, appended and inserted at the front.
TEST(ImvaraStreamedDocuments, AppendAndInsertAsTheWholeBitmap) {
    const Page first = MakePage(Kind::Gray, 300), second = MakePage(Kind::Colour, 500);
    const Page ink = MakePage(Kind::InkSetBlack, 300);
    ImportedImage firstImage = Import(first.dib), secondImage = Import(second.dib);
    ImportedImage inkImage = Import(ink.dib);
    for (const FormatRow& format :
         {kFormats[3], kFormats[5], kFormats[6], kFormats[7], kFormats[8]}) {
        for (const Page* added : {&second, &ink}) {
            HGLOBAL addedImage = added == &second ? secondImage.get() : inkImage.get();
            for (int mode : {ImvAppend, ImvInsert}) {
                SCOPED_TRACE(testing::Message() << "format " << format.format << " mode " << mode
                                                << " ink " << (added == &ink));
                TempFolder folder;
                const std::wstring whole = folder / (L"whole." + std::wstring(format.extension));
                const std::wstring streamed =
                    folder / (L"streamed." + std::wstring(format.extension));
                for (const std::wstring& name : {whole, streamed}) {
                    ASSERT_EQ(Write(name, firstImage.get(), format.format, ImvReplace), ImvOk);
                    ASSERT_EQ(Write(name, firstImage.get(), format.format, ImvAppend), ImvOk);
                }
                ASSERT_EQ(Write(whole, addedImage, format.format, mode, 0), ImvOk);
                Filler filler;
                ASSERT_EQ(WriteStreamed(streamed, *added, format.format, mode, &filler, 0), ImvOk);
                EXPECT_TRUE(ReadAll(whole) == ReadAll(streamed));
                ImvFileInfo info{};
                ASSERT_EQ(ImvInspectFile(streamed.c_str(), &info), ImvOk);
                EXPECT_EQ(info.imageCount, 3);
                EXPECT_EQ(folder.Entries().size(), 2u) << Narrow(folder.Listing());
            }
        }
    }
}

// A page the filler ends, in its middle or at the last word, leaves the
// document byte for byte as it was (a new one is not made) and nothing
// beside it, in every write mode; the result says so.
TEST(ImvaraStreamedDocuments, APageEndedLeavesTheDocumentAsItWas) {
    const Page old = MakePage(Kind::Gray, 200), page = MakePage(Kind::Colour, 900);
    ImportedImage oldImage = Import(old.dib);
    struct Ending {
        std::uint32_t endAtRow;
        bool keep;
    };
    for (const FormatRow& format :
         {kFormats[0], kFormats[1], kFormats[4], kFormats[5], kFormats[7], kFormats[8]}) {
        for (Ending ending : {Ending{450, true}, Ending{0, true}, Ending{UINT32_MAX, false}}) {
            for (int mode : {ImvReplace, ImvAppend, ImvInsert}) {
                for (bool existing : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format.format << " row " << ending.endAtRow
                                 << " mode " << mode << " existing " << existing);
                    TempFolder folder;
                    const std::wstring name = folder / (L"doc." + std::wstring(format.extension));
                    if (existing) {
                        ASSERT_EQ(Write(name, oldImage.get(), format.format, ImvReplace), ImvOk);
                    }
                    const std::vector<std::uint8_t> before = ReadAll(name);
                    Filler filler;
                    filler.endAtRow = ending.endAtRow;
                    filler.keep = ending.keep;
                    EXPECT_EQ(WriteStreamed(name, page, format.format, mode, &filler, 0),
                              ImvErrorAbandoned);
                    EXPECT_EQ(Exists(name), existing);
                    if (existing) {
                        EXPECT_TRUE(ReadAll(name) == before);
                    }
                    EXPECT_EQ(folder.Entries().size(), existing ? 1u : 0u)
                        << Narrow(folder.Listing());
                }
            }
        }
    }
}

// Descriptions and settings the library refuses before a file is touched.
TEST(ImvaraStreamedArguments, RefusedBeforeAnyFile) {
    const Page page = MakePage(Kind::Palette, 20);
    struct Case {
        const char* what;
        std::function<void(ImvStreamPage&, ImvStreamSettings&)> change;
    };
    const Case cases[] = {
        {"no width", [](ImvStreamPage& p, ImvStreamSettings&) { p.width = 0; }},
        {"too tall", [](ImvStreamPage& p, ImvStreamSettings&) { p.height = 60001; }},
        {"4 bits", [](ImvStreamPage& p, ImvStreamSettings&) { p.bitsPerPixel = 4; }},
        {"unknown flag", [](ImvStreamPage& p, ImvStreamSettings&) { p.flags = 2; }},
        {"257 colours", [](ImvStreamPage& p, ImvStreamSettings&) { p.colourCount = 257; }},
        {"no colours", [](ImvStreamPage& p, ImvStreamSettings&) { p.colourCount = 0; }},
        {"1 bit in colour",
         [](ImvStreamPage& p, ImvStreamSettings&) {
             p.bitsPerPixel = 1, p.colourCount = 2;
             p.colours[0] = RGBQUAD{0, 0, 255, 0}, p.colours[1] = RGBQUAD{255, 255, 255, 0};
         }},
        {"24 bits with colours", [](ImvStreamPage& p, ImvStreamSettings&) { p.bitsPerPixel = 24; }},
        {"mode 2", [](ImvStreamPage&, ImvStreamSettings& s) { s.writeMode = 2; }},
        {"position -1",
         [](ImvStreamPage&, ImvStreamSettings& s) { s.writeMode = ImvInsert, s.position = -1; }},
        {"format 9", [](ImvStreamPage&, ImvStreamSettings& s) { s.format = 9; }},
        {"BMP", [](ImvStreamPage&, ImvStreamSettings& s) { s.format = ImvFormatBmp; }},
        {"quality 0", [](ImvStreamPage&, ImvStreamSettings& s) { s.quality = 0; }},
    };
    TempFolder folder;
    const std::wstring name = folder / L"page.tif";
    Filler filler;
    filler.page = &page;
    for (const Case& c : cases) {
        ImvStreamPage description = page.description;
        ImvStreamSettings settings{ImvReplace, 0, ImvFormatTiffLzw, 85};
        c.change(description, settings);
        EXPECT_EQ(ImvWriteStreamed(name.c_str(), &description, &settings, &Filler::Fill, &filler),
                  ImvErrorBadArgument)
            << c.what;
    }
    ImvStreamSettings settings{ImvReplace, 0, ImvFormatTiffLzw, 85};
    EXPECT_EQ(ImvWriteStreamed(name.c_str(), &page.description, &settings, nullptr, &filler),
              ImvErrorBadArgument);
    EXPECT_EQ(ImvWriteStreamed(L"", &page.description, &settings, &Filler::Fill, &filler),
              ImvErrorBadArgument);
    settings.format = ImvFormatByExtension;
    EXPECT_EQ(ImvWriteStreamed((folder / L"page.txt").c_str(), &page.description, &settings,
                               &Filler::Fill, &filler),
              ImvErrorBadArgument);
    EXPECT_EQ(filler.nextRow, 0u);
    EXPECT_TRUE(folder.Entries().empty()) << Narrow(folder.Listing());
}

}  // namespace
}  // namespace imvara_test
