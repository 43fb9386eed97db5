// Building device-independent bitmaps for tests: the image library's
// fixtures and the pages a fake source delivers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/unique_handle.h"

namespace pagorin::test {

struct Quad {
    std::uint8_t b, g, r, reserved;
};

// A device-independent bitmap to build: the header's fields, then the masks
// and the colour table that follow it. The image library's fixtures give the
// pixels of each coordinate (BuildDib); a fake source's page fills its rows
// from the seed (DibBytes in source_manager_double.h), with a gray ramp for
// 8 bits or fewer.
struct DibSpec {
    std::int32_t width = 7;
    std::int32_t height = 5;  // negative: top-down rows
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::vector<Quad> palette;
    std::vector<std::uint32_t> masks;    // BI_BITFIELDS masks after the header
    std::int32_t xDotsPerMeter = 11811;  // 300 dpi
    std::int32_t yDotsPerMeter = 7874;   // 200 dpi
    std::uint32_t colorsUsed = 0;
    std::uint32_t headerSize = 40;
    std::uint16_t planes = 1;
    std::uint32_t seed = 1;   // a fake source's page: its pixels are a function of the seed
    bool blankPaper = false;  // a fake source's page: plain paper instead of the seed's noise
};

inline std::uint32_t Stride(std::int32_t width, std::uint16_t bits) {
    return std::uint32_t((std::int64_t(width) * bits + 31) / 32 * 4);
}

// The bitmap's bytes: header, masks, palette, rows. pixel(x, y, row) stores
// the pixel of the top-down coordinate (x, y) into its file row.
template <typename Pixel>
std::vector<std::uint8_t> BuildDib(const DibSpec& spec, Pixel pixel) {
    const std::uint32_t rows = std::uint32_t(spec.height < 0 ? -spec.height : spec.height);
    const std::uint32_t stride = Stride(spec.width, spec.bitCount);
    // Room for the whole 40-byte header even when the test claims a shorter one.
    std::vector<std::uint8_t> bytes(spec.headerSize < 40 ? 40 : spec.headerSize, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
    put32(0, spec.headerSize);
    put32(4, std::uint32_t(spec.width));
    put32(8, std::uint32_t(spec.height));
    put16(12, spec.planes);
    put16(14, spec.bitCount);
    put32(16, spec.compression);
    put32(20, stride * rows);
    put32(24, std::uint32_t(spec.xDotsPerMeter));
    put32(28, std::uint32_t(spec.yDotsPerMeter));
    put32(32, spec.colorsUsed);
    for (std::uint32_t mask : spec.masks) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&mask);
        bytes.insert(bytes.end(), p, p + 4);
    }
    for (const Quad& q : spec.palette) bytes.insert(bytes.end(), {q.b, q.g, q.r, q.reserved});
    const std::size_t pixelStart = bytes.size();
    bytes.resize(pixelStart + std::size_t(stride) * rows, 0);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t fileRow = spec.height < 0 ? y : rows - 1 - y;
        std::uint8_t* row = &bytes[pixelStart + std::size_t(fileRow) * stride];
        for (std::int32_t x = 0; x < spec.width; ++x) pixel(int(x), int(y), row);
    }
    return bytes;
}

inline pagorin::UniqueGlobal ToGlobal(const std::vector<std::uint8_t>& bytes,
                                      std::size_t extra = 0) {
    pagorin::UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes.size() + extra));
    if (block) {
        pagorin::GlobalLockGuard lock(block.get());
        std::memset(lock.get(), 0, bytes.size() + extra);
        std::memcpy(lock.get(), bytes.data(), bytes.size());
    }
    return block;
}

}  // namespace pagorin::test
