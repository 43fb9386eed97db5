#include "pdf_image.h"

#include <zlib.h>

#include <cstring>

#include "group4.h"
#include "pdf_file.h"

namespace imvara {
namespace {

bool Deflate(const Bytes& raw, Bytes* out) {
    uLongf size = compressBound(uLong(raw.size()));
    out->resize(size);
    if (compress2(out->data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK) return false;
    out->resize(size);
    return true;
}

}  // namespace

bool MakePdfImage(const ImageView& image, FormatCode format, const EncodeOptions& options,
                  PdfImage* out) {
    PdfImage page;
    page.width = image.width;
    page.height = image.height;
    const double xDpi = DotsPerInch(image.xDotsPerMeter), yDpi = DotsPerInch(image.yDotsPerMeter);
    page.widthPoints = image.width * 72.0 / (xDpi > 0 ? xDpi : 72.0);
    page.heightPoints = image.height * 72.0 / (yDpi > 0 ? yDpi : 72.0);
    // The format's own limit on a page side is 14400 points (200 inches).
    if (page.widthPoints > 14400 || page.heightPoints > 14400) return false;
    switch (CompressionFor(format, image.kind)) {
    case Compression::Group4: {
        // Black as the image shows it, which PDF's decoder (BlackIs1
        // false) shows as black.
        if (!EncodeGroup4(image, &page.data)) return false;
        page.colorSpace = "/DeviceGray";
        page.bitsPerComponent = 1;
        page.filter = "/CCITTFaxDecode";
        page.decodeParms = "<</K -1 /Columns " + std::to_string(image.width) + " /Rows " +
                           std::to_string(image.height) + " /BlackIs1 false>>";
        break;
    }
    case Compression::Jpeg: {
        VectorSink sink(page.data);
        if (!EncodeJpeg(image, options, sink)) return false;
        page.colorSpace = image.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        page.filter = "/DCTDecode";
        break;
    }
    default: {
        const std::size_t perRow =
            image.kind == PixelKind::Rgb ? std::size_t(image.width) * 3 : image.width;
        Bytes raw(perRow * image.height);
        for (std::uint32_t y = 0; y < image.height; ++y)
            std::memcpy(&raw[perRow * y], image.Row(y), perRow);
        if (!Deflate(raw, &page.data)) return false;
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
