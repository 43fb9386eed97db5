// Pages that come already compressed from a scanner (a JPEG stream, or a
// Group 4 stream of a black-and-white page): written byte for byte where
// the target's container takes the stream as it is, decoded once for every
// other target.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"
#include "file_system.h"
#include "image.h"
#include "result.h"
#include "writer.h"

namespace imvara {

enum class PageCoding : int { Jpeg = 1, Group4 = 2 };

// The page as the scanner announced it, and its stream. A JPEG page is Gray
// or Rgb; a Group 4 page is Bilevel, its codes white runs first (white
// paper is the coder's white), no byte order reversed, rows of `width`.
struct CompressedPage {
    PageCoding coding = PageCoding::Jpeg;
    PixelKind kind = PixelKind::Rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t xDotsPerMeter = 0;
    std::int32_t yDotsPerMeter = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// A page decoded into memory the library owns: top-down rows, colour as
// R, G, B, black and white with a set bit black.
struct DecodedPage {
    ImageView view;
    Bytes pixels;
    std::uint8_t palette[8] = {};
};

// What a JPEG stream's frame header says: false when the stream does not
// start as a JPEG, has no frame header before its scan, or is cut short
// (no end-of-image marker at its end).
struct JpegFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
};
bool ReadJpegFrame(const std::uint8_t* data, std::size_t size, JpegFrame* frame);

// BadArgument for a page whose stream is not what it claims: not the
// announced size or kind, cut short, or that does not decode.
Result DecodeCompressedPage(const CompressedPage& page, DecodedPage* out);

// The stream as it came into a JPEG file (a JPEG page), into a PDF page as
// a DCT stream (a JPEG page, PdfJpeg) or CCITT stream (a Group 4 page, both
// PDF formats), into a Group 4 TIFF (a Group 4 page, the formats whose
// black-and-white compression is Group 4); every other target gets the page
// decoded once and encoded as WriteImage encodes it. A JPEG page's frame is
// checked against the page; a Group 4 page is decoded to check it whatever
// the target. Every write mode, with WriteImage's guarantees.
Result WriteCompressedPage(FileSystem& files, const std::wstring& name, const CompressedPage& page,
                           const WriteRequest& request);

}  // namespace imvara
