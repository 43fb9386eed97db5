#include "pdf_image.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "group4.h"
#include "pdf_syntax.h"

namespace imvara {
namespace {

// The image's rows through deflate as they are read: no copy of the page,
// only the compressed stream grows. RGB rows are put into R, G, B order one
// at a time.
bool DeflateRows(const ImageView& image, Bytes* out) {
    z_stream z = {};
    if (deflateInit(&z, 6) != Z_OK) return false;
    const std::size_t perRow =
        image.kind == PixelKind::Rgb ? std::size_t(image.width) * 3 : image.width;
    std::vector<std::uint8_t> scratch(image.kind == PixelKind::Rgb ? perRow : 0);
    std::vector<std::uint8_t> chunk(65536);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y <= image.height; ++y) {
        const bool last = y == image.height;
        if (!last) {
            const std::uint8_t* row =
                image.kind == PixelKind::Rgb ? RgbRow(image, y, scratch.data()) : image.Row(y);
            z.next_in = const_cast<Bytef*>(row);
            z.avail_in = uInt(perRow);
        }
        int status;
        do {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return ok;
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
        // Encoded straight into the file when the page is written.
        page.encode = [image, options](ByteSink& sink) { return EncodeJpeg(image, options, sink); };
        page.colorSpace = image.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        page.filter = "/DCTDecode";
        break;
    }
    default: {
        if (!DeflateRows(image, &page.data)) return false;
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
