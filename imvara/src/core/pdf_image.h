// The image a PDF page shows: the page's image encoded for PDF, with the
// dictionary entries that describe it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bytes.h"
#include "formats.h"
#include "image.h"

namespace imvara {

// An image XObject ready to be written: its dictionary's entries, and how
// to encode its stream.
struct PdfImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double widthPoints = 0;
    double heightPoints = 0;
    std::string colorSpace;  // "/DeviceGray", "/DeviceRGB" or an Indexed array
    int bitsPerComponent = 8;
    std::string filter;       // "/DCTDecode", "/FlateDecode", "/CCITTFaxDecode"
    std::string decodeParms;  // empty or a dictionary
    // Encodes the stream while the page is written: the writer hands it the
    // file's sink, so the stream is never held in memory, and writes the
    // stream's length after it as an object of its own. It reads the image,
    // which must stay locked until then; it may be called more than once.
    std::function<bool(ByteSink&)> encode;
};

// The image's pixels and the page's size in points at its resolution (72
// dpi when it has none); false past the format's limit of 14400 points (200
// inches) a side.
bool SizePdfPage(std::uint32_t width, std::uint32_t height, std::int32_t xDotsPerMeter,
                 std::int32_t yDotsPerMeter, PdfImage* page);

// JPEG (PdfJpeg) or Flate (PdfFlate) for gray and colour, Group 4 for
// bilevel. The page measures the image at its resolution (72 dpi when the
// image has none).
bool MakePdfImage(const ImageView& image, FormatCode format, const EncodeOptions& options,
                  PdfImage* out);

}  // namespace imvara
