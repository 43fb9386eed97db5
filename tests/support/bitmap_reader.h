// Reading bitmaps back independently of the image library and of the
// scanner: a packed DIB (BITMAPINFOHEADER, colour table, rows) or a .bmp
// file, bottom-up or top-down rows, uncompressed 1, 2, 4, 8, 24 or 32 bits.
// Every size is checked against the bytes there are; what is wrong is said
// in `problem`.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pagorin::test {

struct Bitmap {
    bool valid = false;
    std::string problem;
    BITMAPINFOHEADER info = {};  // as stored
    int width = 0, height = 0;   // the height counted positive
    std::vector<RGBQUAD> palette;
    std::vector<std::uint8_t> rgb;  // width * height * 3, top row first
};

// Rows of `size` bytes at `pixels`, described by a header and a colour table.
Bitmap DecodeDib(const BITMAPINFOHEADER& info, const std::vector<RGBQUAD>& palette,
                 const std::uint8_t* pixels, std::size_t size);
// A packed DIB in memory, as a source hands it over.
Bitmap ReadDib(const std::uint8_t* bytes, std::size_t size);
// A .bmp file's bytes; its size field must match them.
Bitmap ReadBmpFile(const std::uint8_t* bytes, std::size_t size);
Bitmap ReadBmpFile(const std::wstring& path);

}  // namespace pagorin::test
