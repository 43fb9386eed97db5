// Buffered memory transfers: a page that the source hands over in strips
// (DAT_IMAGEMEMXFER), each checked against the page the source announced
// and placed into a device-independent bitmap, so that the page then goes
// the way of a native one.
#pragma once

#include <cstdint>

#include "pagorin.h"

namespace pagorin {

// A page as DAT_IMAGEINFO describes it, in the form the bitmap takes.
struct ImageLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;  // 1, 8 or 24
    std::uint32_t stride = 0;        // bytes of a bitmap row, a multiple of 4
    std::int16_t pixelType = 0;      // TWPT_BW, TWPT_GRAY, TWPT_PALETTE or TWPT_RGB
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
};

// False for a description the library cannot take: a size of no pixels or
// unknown in advance, compressed or planar data, or samples that do not
// make a 1-bit black-and-white, 8-bit gray or palette, or 24-bit RGB page.
bool ShapeOfImage(const TW_IMAGEINFO& info, ImageLayout* shape) noexcept;

// The buffer to hand the source, from what DAT_SETUPMEMXFER said it takes:
// Preferred within MinBufSize and MaxBufSize, 64 KB when the source names
// none; 0 when the source wants more than 64 MB for its smallest.
std::uint32_t BufferBytesFor(const TW_SETUPMEMXFER& setup) noexcept;

// A DAT_IMAGEMEMXFER request for one strip into the application's buffer:
// every field the source fills set to "don't care" first, so that a field a
// source leaves alone cannot pass for an answer.
TW_IMAGEMEMXFER StripRequest(void* buffer, std::uint32_t bufferBytes) noexcept;

// Places one strip from the transfer buffer into the bitmap's rows
// (bottom-up, `shape.stride` apart, as a native bitmap's): colour samples from R, G, B into the
// bitmap's B, G, R, black and white turned to 1 for white when the source's 0 is white (vanilla).
// False, with nothing written, for a strip that the buffer or the page cannot hold: compressed,
// past the page's right or lower edge, rows shorter than their pixels, or more bytes than the
// buffer holds or than the source says it wrote.
bool PlaceStrip(const ImageLayout& shape, const TW_IMAGEMEMXFER& strip, const std::uint8_t* buffer,
                std::uint32_t bufferBytes, bool vanilla, std::uint8_t* rows) noexcept;

// What a page's strips share, whether they go into a bitmap or straight
// into the file as they come (stream_transfer.*).
// Bits of a packed row from `from` (most significant first) into `to` at
// bit `at`, `count` of them, each turned over when invert.
void CopyBits(const std::uint8_t* from, std::uint8_t* to, std::uint32_t at, std::uint32_t count,
              bool invert) noexcept;
// The current ICAP_PIXELFLAVOR is vanilla (0 for white).
bool SourceIsVanilla(SourceHandle* source) noexcept;
// The page's colour table (256 entries for 8 bits, 2 for 1 bit): black and
// white, a gray ramp, or the source's DAT_PALETTE8; false for a palette the
// source will not give.
bool FillColours(TW_IDENTITY* source, const ImageLayout& shape, RGBQUAD* colours) noexcept;
// A row made white, the bits past its last pixel clear.
void WhitenRow(const ImageLayout& shape, std::uint8_t* row) noexcept;

// The whole memory transfer of one image, from DAT_SETUPMEMXFER to the
// last strip. The source's return code: TWRC_XFERDONE with a new global
// device-independent bitmap in *image, which the caller owns; any other
// code with nothing to free, and *reason set when the library refused the
// page itself (ScnFailBadImage, ScnFailNoMemory), else 0.
TW_UINT16 TransferByMemory(SourceHandle* source, TW_HANDLE* image, TW_UINT32* reason) noexcept;

}  // namespace pagorin
