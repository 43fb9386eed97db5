// Reading back what the image library wrote, independently of it: BMP files
// and uncompressed TIFF files (every page), and the device-independent
// bitmaps that the fake source delivered, all as top-down RGB pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bitmap_reader.h"
#include "tests/support/source_manager_double.h"

namespace pagorin::test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, top row first
    bool operator==(const Picture& other) const {
        return width == other.width && height == other.height && rgb == other.rgb;
    }
};

// A packed DIB (tests/support/bitmap_reader.h). False for anything it does
// not read.
bool PictureFromDib(const std::uint8_t* bytes, std::size_t size, Picture* picture);
Picture PictureOf(const DibSpec& spec);
// A .bmp file's bytes, its size field checked.
bool PictureFromBmpFile(const std::string& file, Picture* picture);
// Every page of an uncompressed TIFF file (bilevel, gray, palette or RGB).
bool PicturesFromTiffFile(const std::string& file, std::vector<Picture>* pages);

}  // namespace pagorin::test
