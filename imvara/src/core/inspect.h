// What ImvInspectFile reports of a file: its kind, the first image's size,
// colour depth and resolution, and the number of images in it.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "formats.h"

namespace imvara {

struct FileInfo {
    int format = 0;          // FormatCode of the kind: Bmp, Png, Jpeg, Tiff or PdfFlate
    std::int32_t width = 0;  // first image, pixels
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;
    std::int32_t xDotsPerMeter = 0;  // 0 when the file does not say
    std::int32_t yDotsPerMeter = 0;
    std::uint64_t fileSize = 0;
    std::int32_t imageCount = 0;
};

// Reads a file of any kind the library writes; false for one it cannot read.
bool InspectFile(RandomReader& file, FileInfo* info);

bool InspectBmp(RandomReader& file, FileInfo* info);
bool InspectPng(RandomReader& file, FileInfo* info);
bool InspectJpeg(RandomReader& file, FileInfo* info);
bool InspectTiff(RandomReader& file, FileInfo* info);
bool InspectPdf(RandomReader& file, FileInfo* info);

}  // namespace imvara
