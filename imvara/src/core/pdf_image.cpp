#include "pdf_image.h"

#include <cstring>

#include "deflate_runs.h"
#include "group4.h"
#include "pdf_syntax.h"

namespace imvara {
namespace {

// Flate data through libdeflate's level 1, as TIFF Deflate strips: on A4
// pages a file 2% larger than zlib's level 6 makes, in a fraction of the
// time.
constexpr int kFlateLevel = 1;

// The image's bytes as one zlib stream, made on a few threads, each run into
// the sink as soon as the runs before it are; nothing holds a copy of the
// page.
bool DeflateRows(const ImageView& image, ByteSink& sink) {
    const std::size_t perRow =
        image.kind == PixelKind::Rgb ? std::size_t(image.width) * 3 : image.width;
    return DeflateRuns(
        image.height, perRow, kFlateLevel,
        [&](std::size_t y, std::uint8_t* row) {
            if (image.kind == PixelKind::Rgb && image.blueFirst) {
                RgbRow(image, std::uint32_t(y), row);
            } else {
                std::memcpy(row, image.Row(std::uint32_t(y)), perRow);
            }
        },
        [&](const Bytes& piece) { return sink.Write(piece.data(), piece.size()); },
        image.feed != nullptr);
}

}  // namespace

bool SizePdfPage(std::uint32_t width, std::uint32_t height, std::int32_t xDotsPerMeter,
                 std::int32_t yDotsPerMeter, PdfImage* page) {
    page->width = width;
    page->height = height;
    const double xDpi = DotsPerInch(xDotsPerMeter), yDpi = DotsPerInch(yDotsPerMeter);
    page->widthPoints = width * 72.0 / (xDpi > 0 ? xDpi : 72.0);
    page->heightPoints = height * 72.0 / (yDpi > 0 ? yDpi : 72.0);
    return page->widthPoints <= 14400 && page->heightPoints <= 14400;
}

bool MakePdfImage(const ImageView& image, FormatCode format, const EncodeOptions& options,
                  PdfImage* out) {
    PdfImage page;
    if (!SizePdfPage(image.width, image.height, image.xDotsPerMeter, image.yDotsPerMeter, &page))
        return false;
    switch (CompressionFor(format, image.kind)) {
    case Compression::Group4: {
        // Black as the image shows it, which PDF's decoder (BlackIs1
        // false) shows as black.
        if (image.kind != PixelKind::Bilevel) return false;
        page.encode = [image](ByteSink& sink) { return EncodeGroup4(image, sink); };
        page.colorSpace = "/DeviceGray";
        page.bitsPerComponent = 1;
        page.filter = "/CCITTFaxDecode";
        page.decodeParms = "<</K -1 /Columns " + std::to_string(image.width) + " /Rows " +
                           std::to_string(image.height) + " /BlackIs1 false>>";
        break;
    }
    case Compression::Jpeg: {
        page.encode = [image, options](ByteSink& sink) { return EncodeJpeg(image, options, sink); };
        page.colorSpace = image.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        page.filter = "/DCTDecode";
        break;
    }
    default: {
        page.encode = [image](ByteSink& sink) { return DeflateRows(image, sink); };
        if (image.kind == PixelKind::Palette) {
            PdfValue lookup;
            lookup.type = PdfValue::Type::String;
            for (std::uint32_t i = 0; i < 256; ++i) {
                const Rgb e = i < image.paletteCount ? image.PaletteEntry(i) : Rgb{0, 0, 0};
                lookup.text += char(e.r), lookup.text += char(e.g), lookup.text += char(e.b);
            }
            page.colorSpace = "[/Indexed /DeviceRGB 255 " + SerialisePdfValue(lookup) + "]";
        } else {
            page.colorSpace = image.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        }
        page.filter = "/FlateDecode";
        break;
    }
    }
    *out = std::move(page);
    return true;
}

}  // namespace imvara
