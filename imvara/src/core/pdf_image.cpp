#include "pdf_image.h"

#include <zlib.h>

#include <cstring>

#include "pdf_file.h"
#include "tiff_file.h"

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
        // Group 4 with a set bit as black, which PDF's decoder (BlackIs1
        // false) shows as black.
        Bytes pixels(std::size_t(image.stride) * image.height);
        for (std::uint32_t y = 0; y < image.height; ++y)
            BilevelRowSetIsBlack(image, y, &pixels[std::size_t(y) * image.stride]);
        static const std::uint8_t kWhiteThenBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        ImageView fax = image;
        fax.pixels = pixels.data();
        fax.bottomUp = false;
        fax.palette = kWhiteThenBlack;
        Bytes tiff;
        if (!EncodeTiff(fax, Compression::Group4, options, &tiff)) return false;
        MemoryReader reader(tiff.data(), tiff.size());
        TiffFile file;
        TiffPage encoded;
        if (!file.Read(reader) || !file.LoadPage(reader, 0, &encoded) || encoded.strips.size() != 1)
            return false;
        page.data = std::move(encoded.strips[0]);
        page.colorSpace = "/DeviceGray";
        page.bitsPerComponent = 1;
        page.filter = "/CCITTFaxDecode";
        page.decodeParms = "<</K -1 /Columns " + std::to_string(image.width) + " /Rows " +
                           std::to_string(image.height) + " /BlackIs1 false>>";
        break;
    }
    case Compression::Jpeg: {
        // Encoded straight into the page's data; room for a typical page
        // saves the vector's regrowth copies.
        page.data.reserve(std::size_t(image.stride) * image.height / 8 + 65536);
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
        for (std::uint32_t y = 0; y < image.height; ++y) {
            std::uint8_t* row = &raw[perRow * y];
            if (image.kind == PixelKind::Rgb && image.blueFirst) {
                RgbRow(image, y, row);
            } else {
                std::memcpy(row, image.Row(y), perRow);
            }
        }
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
