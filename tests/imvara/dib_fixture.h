// Small asymmetric bitmaps for the image-library tests: every fixture's
// pixels come from a function of (x, y) whose red, green and blue differ, so
// a swapped channel, a flipped row order or a lost palette shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dib_builder.h"

namespace imvara_test {

using pagorin::test::BuildDib;
using pagorin::test::DibSpec;
using pagorin::test::Quad;
using pagorin::test::Stride;
using pagorin::test::ToGlobal;

// The colour a fixture shows at a pixel, as R, G, B.
struct Colour {
    std::uint8_t r, g, b;
    bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline Colour ColourAt(int x, int y) {
    return {std::uint8_t(40 + 30 * x), std::uint8_t(10 + 45 * y),
            std::uint8_t(250 - 20 * x - 10 * y)};
}
inline std::uint8_t GrayAt(int x, int y) {
    return std::uint8_t((x * 37 + y * 91) & 0xFF);
}
inline bool InkAt(int x, int y) {
    return ((x * 3 + y * 5) % 7) < 3 || x == 0;
}

inline void SetBits(std::uint8_t* row, int x, int bits, std::uint32_t value) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    row[x / perByte] |= std::uint8_t(value << shift);
}

// The fixtures by name: what they are, how they are stored, what they show.
enum class Shows { Colour, Gray, Ink, Palette };
struct Fixture {
    const char* name;
    Shows shows;
    std::vector<std::uint8_t> dib;
};

inline std::vector<Quad> GrayRamp(int count) {
    std::vector<Quad> palette;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t level = std::uint8_t(count == 1 ? 0 : i * 255 / (count - 1));
        palette.push_back({level, level, level, 0});
    }
    return palette;
}

// Palette fixtures: 16 distinct colours, asymmetric in red and blue.
inline Quad PaletteColour(int i) {
    return {std::uint8_t(255 - 16 * i), std::uint8_t(13 * i), std::uint8_t(16 * i), 0};
}
inline int PaletteIndexAt(int x, int y) {
    return (x + 3 * y) % 16;
}

inline Fixture RgbFixture(int bits, bool topDown, int width = 7, int height = 5) {
    DibSpec spec;
    spec.width = width;
    spec.height = topDown ? -height : height;
    spec.bitCount = std::uint16_t(bits);
    return {bits == 24 ? (topDown ? "rgb-24-topdown" : "rgb-24") : "rgb-32", Shows::Colour,
            BuildDib(spec, [&](int x, int y, std::uint8_t* row) {
                const Colour colour = ColourAt(x, y);
                const int bytesPerPixel = bits / 8;
                row[bytesPerPixel * x + 0] = colour.b;
                row[bytesPerPixel * x + 1] = colour.g;
                row[bytesPerPixel * x + 2] = colour.r;
            })};
}

inline Fixture GrayFixture(int bits) {
    DibSpec spec;
    spec.bitCount = std::uint16_t(bits);
    spec.palette = GrayRamp(256);
    return {"gray-8", Shows::Gray,
            BuildDib(spec, [](int x, int y, std::uint8_t* row) { row[x] = GrayAt(x, y); })};
}

// 1-bit: setIsBlack chooses the palette order, so the same picture is
// stored with opposite bits.
inline Fixture InkFixture(bool setIsBlack, int width = 13, int height = 6) {
    DibSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = 1;
    spec.palette = setIsBlack ? std::vector<Quad>{{255, 255, 255, 0}, {0, 0, 0, 0}}
                              : std::vector<Quad>{{0, 0, 0, 0}, {255, 255, 255, 0}};
    return {setIsBlack ? "bilevel-1-set-black" : "bilevel-1-set-white", Shows::Ink,
            BuildDib(spec, [&](int x, int y, std::uint8_t* row) {
                if (InkAt(x, y) == setIsBlack) SetBits(row, x, 1, 1);
            })};
}

inline Fixture PaletteFixture(int bits) {
    DibSpec spec;
    spec.bitCount = std::uint16_t(bits);
    for (int i = 0; i < 16; ++i) spec.palette.push_back(PaletteColour(i));
    spec.colorsUsed = 16;
    return {bits == 4 ? "palette-4" : "palette-8", Shows::Palette,
            BuildDib(spec, [&](int x, int y, std::uint8_t* row) {
                SetBits(row, x, bits, PaletteIndexAt(x, y));
            })};
}

// What a fixture shows at a pixel, as R, G, B.
inline Colour Expected(Shows shows, int x, int y) {
    switch (shows) {
    case Shows::Colour: return ColourAt(x, y);
    case Shows::Gray: return {GrayAt(x, y), GrayAt(x, y), GrayAt(x, y)};
    case Shows::Ink: return InkAt(x, y) ? Colour{0, 0, 0} : Colour{255, 255, 255};
    case Shows::Palette: {
        const Quad entry = PaletteColour(PaletteIndexAt(x, y));
        return {entry.r, entry.g, entry.b};
    }
    }
    return {};
}

}  // namespace imvara_test

namespace imvara_test {

// Larger fixtures for the format matrix: 16x16 blocks, which JPEG's 4:2:0
// blocks hold without bleeding, of colours whose red and blue differ.
inline Colour BlockColour(int x, int y) {
    static const Colour kColours[6] = {{230, 20, 40},  {20, 60, 220},  {40, 200, 70},
                                       {250, 240, 30}, {120, 30, 180}, {255, 255, 255}};
    return kColours[(x / 16 + 3 * (y / 16)) % 6];
}
inline std::uint8_t BlockGray(int x, int y) {
    return std::uint8_t(20 + 37 * ((x / 16 + 3 * (y / 16)) % 6));
}
inline int BlockIndex(int x, int y) {
    return (x / 16 + 3 * (y / 16)) % 6;
}

enum class MatrixKind { Colour, Gray, InkSetBlack, InkSetWhite, Palette };

struct MatrixFixture {
    const char* name;
    MatrixKind kind;
    int width, height;
    std::vector<std::uint8_t> dib;
    Colour At(int x, int y) const {
        switch (kind) {
        case MatrixKind::Colour:
        case MatrixKind::Palette: return BlockColour(x, y);
        case MatrixKind::Gray: return {BlockGray(x, y), BlockGray(x, y), BlockGray(x, y)};
        default: return InkAt(x, y) ? Colour{0, 0, 0} : Colour{255, 255, 255};
        }
    }
};

// 300 by 200 dots per inch, so that a swapped resolution shows too.
inline MatrixFixture MakeMatrixFixture(MatrixKind kind) {
    DibSpec spec;
    spec.width = 48, spec.height = 32;
    switch (kind) {
    case MatrixKind::Colour:
        spec.bitCount = 24;
        return {"colour", kind, 48, 32, BuildDib(spec, [](int x, int y, std::uint8_t* row) {
                    const Colour colour = BlockColour(x, y);
                    row[3 * x] = colour.b, row[3 * x + 1] = colour.g, row[3 * x + 2] = colour.r;
                })};
    case MatrixKind::Gray:
        spec.bitCount = 8;
        spec.palette = GrayRamp(256);
        return {"gray", kind, 48, 32,
                BuildDib(spec, [](int x, int y, std::uint8_t* row) { row[x] = BlockGray(x, y); })};
    case MatrixKind::Palette:
        spec.bitCount = 4;
        for (int i = 0; i < 6; ++i) {
            const Colour colour = BlockColour(16 * (i % 3), 16 * (i / 3));
            spec.palette.push_back({colour.b, colour.g, colour.r, 0});
        }
        spec.colorsUsed = 6;
        return {"palette", kind, 48, 32, BuildDib(spec, [](int x, int y, std::uint8_t* row) {
                    SetBits(row, x, 4, std::uint32_t(BlockIndex(x, y)));
                })};
    default: {
        const bool setIsBlack = kind == MatrixKind::InkSetBlack;
        return {setIsBlack ? "ink-set-black" : "ink-set-white", kind, 61, 37,
                InkFixture(setIsBlack, 61, 37).dib};
    }
    }
}

// Pages large enough to cross the Deflate encoders' strips and runs
// (colour, gray or palette, bottom-up, 300 by 200 dpi): noise that repeats
// every 7 rows and every 1999 pixels, in bands 64 rows high, so that
// deflate's matches reach back across those boundaries.
struct LargeFixture {
    std::string name;
    Shows shows;
    int width, height;
    std::vector<std::uint8_t> dib;

    static std::uint32_t Noise(int x, int y) {
        std::uint32_t h = std::uint32_t(x % 1999) * 2654435761u + std::uint32_t(y % 7) * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        return h ^ (h >> 13);
    }
    Colour At(int x, int y) const {
        const std::uint32_t h = Noise(x, y);
        switch (shows) {
        case Shows::Gray: {
            const std::uint8_t level = std::uint8_t((h >> 24) ^ (y / 64));
            return {level, level, level};
        }
        case Shows::Palette: {
            const Quad entry = PaletteColour(int(h >> 28));
            return {entry.r, entry.g, entry.b};
        }
        default:
            return {std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(x / 8 + y / 64)};
        }
    }
};

inline LargeFixture MakeLargeFixture(Shows shows, int width, int height) {
    LargeFixture fixture{"", shows, width, height, {}};
    fixture.name = std::string(shows == Shows::Gray      ? "gray"
                               : shows == Shows::Palette ? "palette"
                                                         : "colour") +
                   "-" + std::to_string(width) + "x" + std::to_string(height);
    DibSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = shows == Shows::Colour ? 24 : 8;
    if (shows == Shows::Gray) spec.palette = GrayRamp(256);
    if (shows == Shows::Palette) {
        for (int i = 0; i < 16; ++i) spec.palette.push_back(PaletteColour(i));
        spec.colorsUsed = 16;
    }
    fixture.dib = BuildDib(spec, [&](int x, int y, std::uint8_t* row) {
        const Colour colour = fixture.At(x, y);
        if (shows == Shows::Colour) {
            row[3 * x] = colour.b, row[3 * x + 1] = colour.g, row[3 * x + 2] = colour.r;
        } else {
            row[x] =
                shows == Shows::Gray ? colour.r : std::uint8_t(LargeFixture::Noise(x, y) >> 28);
        }
    });
    return fixture;
}

// A fixture's picture as netpbm stores it: PGM for gray, PPM otherwise.
inline bool WritePicture(const std::string& path, const LargeFixture& fixture) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool gray = fixture.shows == Shows::Gray;
    std::fprintf(out, "P%d\n%d %d\n255\n", gray ? 5 : 6, fixture.width, fixture.height);
    std::vector<std::uint8_t> row;
    for (int y = 0; y < fixture.height; ++y) {
        row.clear();
        for (int x = 0; x < fixture.width; ++x) {
            const Colour c = fixture.At(x, y);
            if (gray) {
                row.push_back(c.r);
            } else {
                row.insert(row.end(), {c.r, c.g, c.b});
            }
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    return std::fclose(out) == 0;
}

}  // namespace imvara_test
