// Helpers for the image-library tests: calls of the exports as PagorinA.dll
// makes them and a reader for BMP files that shares no code with the library.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"
#include "tests/support/temp_folder.h"

namespace imvara_test {

// Imports a fixture bitmap; the library image, or null on failure.
inline pagorin::UniqueGlobal Import(const std::vector<std::uint8_t>& dib) {
    pagorin::UniqueGlobal source = ToGlobal(dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(source.get(), &image) != ImvOk) return pagorin::UniqueGlobal();
    return pagorin::UniqueGlobal(image);
}

// Ordinal 63 with the nine or ten arguments PagorinA.dll passes.
inline int Write(const std::wstring& name, HGLOBAL image, int format, int mode, int position = 0,
                 int quality = 85) {
    if (mode == ImvInsert)
        return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, position,
                            IMV_TAG_FORMAT, format, IMV_TAG_QUALITY, quality);
    return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT, format,
                        IMV_TAG_QUALITY, quality);
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += char(c);
    return out;
}

inline std::vector<std::uint8_t> ReadAll(const std::wstring& name) {
    std::ifstream in(Narrow(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::wstring& name) {
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A scratch folder for one test, removed with what is in it.
using pagorin::test::TempFolder;

struct Picture {
    int width = 0, height = 0, bits = 0;
    std::int32_t xDotsPerMeter = 0, yDotsPerMeter = 0;
    std::vector<Colour> pixels;  // top-down
    Colour At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// An independent BMP reader (uncompressed 1, 4, 8 and 24 bits).
inline bool ReadBmp(const std::vector<std::uint8_t>& f, Picture* out) {
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, &f[at], 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, &f[at], 2);
        return v;
    };
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || u32(2) != f.size()) return false;
    Picture p;
    const std::uint32_t offset = u32(10), headerSize = u32(14);
    p.width = int(u32(18));
    const int height = int(u32(22));
    p.bits = u16(28);
    if (u32(30) != 0 || height <= 0) return false;
    p.height = height;
    p.xDotsPerMeter = std::int32_t(u32(38));
    p.yDotsPerMeter = std::int32_t(u32(42));
    std::uint32_t colours = u32(46);
    if (p.bits <= 8 && colours == 0) colours = 1u << p.bits;
    const std::size_t palette = 14 + headerSize;
    const std::uint32_t stride = Stride(p.width, std::uint16_t(p.bits));
    if (offset + std::size_t(stride) * p.height > f.size()) return false;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = &f[offset + std::size_t(p.height - 1 - y) * stride];
        for (int x = 0; x < p.width; ++x) {
            if (p.bits == 24) {
                p.pixels.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            } else {
                const int perByte = 8 / p.bits;
                const std::uint32_t index =
                    (row[x / perByte] >> (8 - p.bits * (x % perByte + 1))) & ((1u << p.bits) - 1);
                if (index >= colours) return false;
                const std::uint8_t* q = &f[palette + 4 * index];
                p.pixels.push_back({q[2], q[1], q[0]});
            }
        }
    }
    *out = p;
    return true;
}

}  // namespace imvara_test
