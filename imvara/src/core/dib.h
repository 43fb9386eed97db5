// Device-independent bitmaps as TWAIN sources hand them over: a
// BITMAPINFOHEADER (or a later, longer header), optional colour masks, a
// palette and the pixel rows, packed in one block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

namespace imvara {

struct DibLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    std::uint32_t bitCount = 0;
    std::uint32_t masks[3] = {};  // red, green, blue for 16 and 32 bits
    std::uint32_t paletteOffset = 0;
    std::uint32_t paletteCount = 0;  // entries present in the block
    std::uint32_t pixelOffset = 0;
    std::uint32_t stride = 0;
    std::int32_t xDotsPerMeter = 0;
    std::int32_t yDotsPerMeter = 0;

    // What the library image will be.
    PixelKind kind = PixelKind::Rgb;
    std::uint32_t outBits = 24;
    std::uint32_t outPaletteCount = 0;
    std::uint32_t outStride = 0;
    std::size_t outSize = 0;  // bytes of the whole library image block
};

// Checks a bitmap block of `size` bytes: header size, dimensions, bit count,
// compression (BI_RGB; BI_BITFIELDS for 16 and 32 bits), masks, palette size
// and the pixel rows, all inside the block and without overflow. Heights
// below zero are top-down bitmaps. False for anything it refuses.
bool CheckDib(const std::uint8_t* dib, std::size_t size, DibLayout* layout);

// Builds the self-contained library image for a checked bitmap into out
// (layout.outSize bytes).
void ConvertDib(const std::uint8_t* dib, const DibLayout& layout, std::uint8_t* out);

// Whether a checked bitmap's rows are already what a library image holds, so
// that the image can refer to them instead of holding a copy: 24-bit rows,
// black-and-white 1-bit rows with the bits past the last pixel clear, 8-bit
// palette rows and 8-bit rows of a plain gray ramp.
bool RowsServeAsTheyAre(const std::uint8_t* dib, const DibLayout& layout);
// Bytes of the library image that refers to such a bitmap's rows: its header
// and palette.
std::size_t BitmapRowsImageSize(const DibLayout& layout);
// Builds that image into out, recording the bitmap's global-memory handle.
void MakeBitmapRowsImage(const std::uint8_t* dib, const DibLayout& layout, std::uint64_t handle,
                         std::uint8_t* out);
// Points view (as ParseLibraryImage left it) at its rows in the bitmap's
// block of `size` bytes, once the block is checked to still be the bitmap
// the image was made of: a bitmap that CheckDib takes, of the same size,
// kind and row layout, with the rows where the image says and usable as they
// are. False for anything else.
bool ViewBitmapRows(const std::uint8_t* dib, std::size_t size, const BitmapRows& rows,
                    ImageView* view);

}  // namespace imvara
