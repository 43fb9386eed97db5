// Compressed pages from a scanner: checked, then either copied into the
// target as they are or decoded once (JPEG through libjpeg, Group 4 through
// libtiff's decoder) and encoded as any page.
#include <cstdio>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include "compressed_page.h"
#include "formats.h"

namespace imvara {
namespace {

// ---- JPEG ----

bool IsFrameMarker(std::uint8_t marker) {
    // Start-of-frame markers are 0xC0 to 0xCF except 0xC4 (Huffman tables), 0xC8 (reserved) and
    // 0xCC (arithmetic conditioning), which share that range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// base must stay first: libjpeg's err points at it, and the handlers cast that pointer back to the
// whole struct.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

// A fatal error jumps back to the setjmp in DecodeJpeg instead of taking libjpeg's default exit.
void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
// A warning (data cut short, a damaged segment) makes the page unusable:
// libjpeg would go on and fill the rest with gray.
void OnJpegMessage(j_common_ptr info, int level) {
    // In libjpeg's convention a negative level is a warning; trace messages (level >= 0) are
    // dropped and nothing is printed.
    if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}

// It decodes top row first into a zeroed buffer at the library's stride. It fails on a header that
// disagrees with the page or on any error or warning.
bool DecodeJpeg(const CompressedPage& page, DecodedPage* out) {
    const bool rgb = page.kind == PixelKind::Rgb;
    const std::uint32_t bits = rgb ? 24 : 8;
    const std::uint64_t stride = RowStride(page.width, bits);
    // The product is taken in 64 bits, so a large page is refused before anything is allocated.
    if (stride * page.height > kMaxPixelBytes) return false;
    out->pixels.assign(std::size_t(stride * page.height), 0);

    jpeg_decompress_struct d;
    JpegErrors errors;
    d.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.emit_message = OnJpegMessage;
    errors.warned = false;
    // A non-zero return means OnJpegError jumped here, so the decompressor is destroyed and the
    // decode fails.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Nothing with a destructor lives between here and the end: an error
    // jumps back to the setjmp above.
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, page.data, static_cast<unsigned long>(page.size));
    // The header's width, height and component count must match the page's claims: 3 components
    // for colour, 1 for gray.
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.image_width != page.width ||
        d.image_height != page.height || d.num_components != (rgb ? 3 : 1)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    d.out_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    // One scanline at a time, each at its stride offset, so the bytes past the pixels stay zero.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out->pixels.data() + std::size_t(stride) * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // It is checked after finish_decompress, so a warning raised at any point, including at the
    // stream's end, still fails the page.
    if (errors.warned) return false;

    ImageView& view = out->view;
    view.kind = page.kind;
    view.bitsPerPixel = bits;
    view.stride = std::uint32_t(stride);
    return true;
}

// ---- Group 4 ----

// A TIFF in memory for libtiff, to write or to read.
class MemoryTiff {
public:
    // The whole TIFF: Write grows it, Read and Size serve it.
    Bytes data;

    static tmsize_t Read(thandle_t h, void* out, tmsize_t size) {
        auto* self = static_cast<MemoryTiff*>(h);
        // Reading at or past the end gives 0 bytes, which libtiff takes as the end of the file.
        if (self->position_ >= self->data.size()) return 0;
        const std::size_t n =
            std::min<std::size_t>(std::size_t(size), self->data.size() - self->position_);
        std::memcpy(out, self->data.data() + self->position_, n);
        self->position_ += n;
        return tmsize_t(n);
    }
    static tmsize_t Write(thandle_t h, void* in, tmsize_t size) {
        auto* self = static_cast<MemoryTiff*>(h);
        // Writing past the end grows data. Any gap a seek left is filled with zeros.
        const std::size_t end = self->position_ + std::size_t(size);
        if (end > self->data.size()) self->data.resize(end);
        std::memcpy(self->data.data() + self->position_, in, std::size_t(size));
        self->position_ = end;
        return size;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* self = static_cast<MemoryTiff*>(h);
        // SEEK_CUR counts from the position, SEEK_END from the size, and any other whence from 0.
        const std::uint64_t base = whence == SEEK_CUR   ? self->position_
                                   : whence == SEEK_END ? self->data.size()
                                                        : 0;
        self->position_ = std::size_t(base + offset);
        return self->position_;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
    // Returning 0 refuses mapping, so libtiff reads through Read.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // The position is reset on each open, so reading a TIFF just written starts at byte 0.
    TIFF* Open(const char* mode) {
        position_ = 0;
        return TIFFClientOpen("page", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
    }

private:
    std::size_t position_ = 0;
};

// Lets unique_ptr close the TIFF on every return path.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// libtiff reports a stream cut short or damaged as a warning or an error;
// either makes the page unusable. Per thread, as pages may be written on
// several at once.
thread_local bool tiffComplained = false;
// Both handlers set the flag and drop the message.
void OnTiffMessage(const char*, const char*, va_list) {
    tiffComplained = true;
}

// A one-page Group 4 TIFF around the stream, its one strip the stream as it
// came: white is 0 (the coder's own sense), as fax files have it.
bool WrapGroup4(const CompressedPage& page, Bytes* out) {
    // The handlers are installed before the open, so any complaint while the TIFF is written also
    // sets the flag.
    TIFFSetErrorHandler(OnTiffMessage);
    TIFFSetWarningHandler(OnTiffMessage);
    MemoryTiff file;
    std::unique_ptr<TIFF, TiffCloser> tif(file.Open("w"));
    if (!tif) return false;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip holds every row, so the stream goes in whole as strip 0.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, page.height);
    const double xDpi = DotsPerInch(page.xDotsPerMeter), yDpi = DotsPerInch(page.yDotsPerMeter);
    // Resolution tags are written only when both converted values are positive.
    if (xDpi > 0 && yDpi > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xDpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, yDpi);
    }
    // TIFFWriteRawStrip stores the bytes without encoding them, and TIFFWriteDirectory then writes
    // the tags.
    if (TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(page.data), tmsize_t(page.size)) < 0 ||
        !TIFFWriteDirectory(t))
        return false;
    // Closing first lets libtiff finish its writes into file.data before the bytes are moved out.
    tif.reset();
    *out = std::move(file.data);
    return true;
}

// The wrapped stream decoded by libtiff: every row, and not a complaint.
bool DecodeGroup4(const CompressedPage& page, const Bytes& wrapped, DecodedPage* out) {
    // stride is the library's row layout; packed is the tight width the strip decodes to. A
    // 10-pixel row packs into 2 bytes.
    const std::uint64_t stride = RowStride(page.width, 1);
    const std::size_t packed = (std::size_t(page.width) + 7) / 8;
    if (stride * page.height > kMaxPixelBytes) return false;
    MemoryTiff file;
    file.data = wrapped;
    TIFFSetErrorHandler(OnTiffMessage);
    TIFFSetWarningHandler(OnTiffMessage);
    // The flag is cleared here, so only complaints raised while reading and decoding this page
    // count.
    tiffComplained = false;
    std::unique_ptr<TIFF, TiffCloser> tif(file.Open("r"));
    if (!tif) return false;
    Bytes rows(packed * page.height);
    const tmsize_t got = TIFFReadEncodedStrip(tif.get(), 0, rows.data(), tmsize_t(rows.size()));
    // A short read means the stream ended before the last row.
    if (got != tmsize_t(rows.size()) || tiffComplained) return false;
    out->pixels.assign(std::size_t(stride * page.height), 0);
    // Each packed row goes to the start of its library row, and the rest of the stride stays zero.
    for (std::uint32_t y = 0; y < page.height; ++y)
        std::memcpy(out->pixels.data() + std::size_t(stride) * y, rows.data() + packed * y, packed);
    ImageView& view = out->view;
    view.kind = PixelKind::Bilevel;
    view.bitsPerPixel = 1;
    view.stride = std::uint32_t(stride);
    // 0 white, 1 black.
    const std::uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    std::memcpy(out->palette, palette, sizeof palette);
    // Two entries: index 0 white, index 1 black. This is the same sense as MINISWHITE, where a 0
    // bit is white.
    view.paletteCount = 2;
    return true;
}

// The decoded page's view: its size and resolution, its rows in out.
void FinishView(const CompressedPage& page, DecodedPage* out) {
    // Called only after a successful decode, to set the fields both decoders leave unset.
    ImageView& view = out->view;
    view.width = page.width;
    view.height = page.height;
    view.xDotsPerMeter = page.xDotsPerMeter;
    view.yDotsPerMeter = page.yDotsPerMeter;
    view.pixels = out->pixels.data();
    view.palette = out->palette;
    // Both decoders give rows top row first and colour red first.
    view.bottomUp = false;
    view.blueFirst = false;
}

// ---- Writing ----

bool KindFits(const CompressedPage& page) {
    // Empty, oversized or data-less pages are refused before any decode.
    if (page.width == 0 || page.height == 0 || page.width > kMaxSide || page.height > kMaxSide ||
        !page.data || page.size == 0)
        return false;
    // Group 4 pages must be black and white; JPEG pages must be gray or colour.
    if (page.coding == PageCoding::Group4) return page.kind == PixelKind::Bilevel;
    return page.kind == PixelKind::Gray || page.kind == PixelKind::Rgb;
}

// The page's shape without pixels: what sizes the file buffer and the PDF page.
ImageView ShapeOf(const CompressedPage& page) {
    // Pixels and palette stay unset; only the kind, the sizes, the stride and the resolution are
    // filled.
    ImageView shape;
    shape.kind = page.kind;
    shape.width = page.width;
    shape.height = page.height;
    shape.bitsPerPixel = page.kind == PixelKind::Rgb ? 24 : page.kind == PixelKind::Gray ? 8 : 1;
    shape.stride = std::uint32_t(RowStride(page.width, shape.bitsPerPixel));
    shape.xDotsPerMeter = page.xDotsPerMeter;
    shape.yDotsPerMeter = page.yDotsPerMeter;
    return shape;
}

// The PDF image whose stream is the page's stream as it came.
bool PassThroughPdfImage(const CompressedPage& page, PdfImage* out) {
    PdfImage image;
    if (!SizePdfPage(page.width, page.height, page.xDotsPerMeter, page.yDotsPerMeter, &image))
        return false;
    if (page.coding == PageCoding::Group4) {
        // White runs are white: PDF's decoder shows 0 as black (BlackIs1
        // false) and decodes a white run to 1.
        image.colorSpace = "/DeviceGray";
        image.bitsPerComponent = 1;
        image.filter = "/CCITTFaxDecode";
        // K -1 selects pure two-dimensional (Group 4) coding in PDF's CCITT filter, with the
        // columns and rows the page claims.
        image.decodeParms = "<</K -1 /Columns " + std::to_string(page.width) + " /Rows " +
                            std::to_string(page.height) + " /BlackIs1 false>>";
    } else {
        image.colorSpace = page.kind == PixelKind::Gray ? "/DeviceGray" : "/DeviceRGB";
        image.filter = "/DCTDecode";
    }
    const std::uint8_t* data = page.data;
    const std::size_t size = page.size;
    // The lambda holds the page's pointer and size, not a copy, so the page's data must outlive
    // every call of encode.
    image.encode = [data, size](ByteSink& sink) { return sink.Write(data, size); };
    *out = std::move(image);
    return true;
}

// A file that is the stream and nothing else, made beside the target and
// renamed over it.
Result WriteWholeFile(FileSystem& files, const std::wstring& name, const CompressedPage& page) {
    // Leftovers are cleared before a new file is made beside the target.
    files.RemoveLeftovers(name);
    std::unique_ptr<NewFile> file = files.CreateBeside(name);
    if (!file) return Result::CannotOpen;
    // Commit is reached only after the stream is written whole and flushed.
    if (!file->WriteAt(0, page.data, page.size) || !file->Flush()) return Result::WriteFailed;
    return file->Commit();
}

}  // namespace

// Walks the marker segments after SOI to the first frame header and reads its height, width and
// component count. The stream must start with SOI and end with EOI.
bool ReadJpegFrame(const std::uint8_t* data, std::size_t size, JpegFrame* frame) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    if (data[size - 2] != 0xFF || data[size - 1] != 0xD9) return false;
    std::size_t at = 2;
    // at + 4 <= size keeps the marker and its two length bytes inside the stream.
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return false;
        const std::uint8_t marker = data[at + 1];
        // An 0xFF after 0xFF is fill. Moving one byte on lets the next 0xFF begin the marker.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // TEM (0x01), RST0 to RST7 and SOI carry no length field, so only their two bytes are
        // skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        // A scan or an EOI reached before any frame header means the stream has no frame to read.
        if (marker == 0xDA || marker == 0xD9) return false;  // a scan before any frame
        // The length counts its own two bytes but not the marker. APP0 at offset 2 with length 16
        // leads to the next marker at 2 + 2 + 16 = 20.
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) return false;
        if (IsFrameMarker(marker)) {
            // A frame header needs the length field, precision, height, width and component count:
            // 2 + 1 + 2 + 2 + 1 = 8 bytes.
            if (length < 8) return false;
            const std::uint8_t* f = data + at + 4;
            // f[0] is the sample precision, which is skipped.
            frame->height = std::uint32_t(f[1]) << 8 | f[2];
            frame->width = std::uint32_t(f[3]) << 8 | f[4];
            frame->components = f[5];
            return frame->width > 0 && frame->height > 0;
        }
        at += 2 + length;
    }
    return false;
}

// Refused or undecodable pages give BadArgument, and an allocation that throws gives NoMemory.
// Only a decoded page reaches FinishView.
Result DecodeCompressedPage(const CompressedPage& page, DecodedPage* out) {
    if (!KindFits(page)) return Result::BadArgument;
    try {
        bool decoded = false;
        if (page.coding == PageCoding::Group4) {
            Bytes wrapped;
            decoded = WrapGroup4(page, &wrapped) && DecodeGroup4(page, wrapped, out);
        } else {
            JpegFrame frame;
            decoded = ReadJpegFrame(page.data, page.size, &frame) && DecodeJpeg(page, out);
        }
        if (!decoded) return Result::BadArgument;
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    FinishView(page, out);
    return Result::Ok;
}

Result WriteCompressedPage(FileSystem& files, const std::wstring& name, const CompressedPage& page,
                           const WriteRequest& request) {
    if (!KindFits(page)) return Result::BadArgument;
    // ByExtension is resolved from the name first, so the container and compression choices see a
    // concrete format, and resolved carries it on.
    const FormatCode format =
        request.format == FormatCode::ByExtension ? FormatForName(name) : request.format;
    const Container container = ContainerOf(format);
    WriteRequest resolved = request;
    resolved.format = format;

    if (page.coding == PageCoding::Jpeg) {
        JpegFrame frame;
        // The frame must match the claimed page before any target is chosen or any file is
        // touched.
        if (!ReadJpegFrame(page.data, page.size, &frame) || frame.width != page.width ||
            frame.height != page.height ||
            frame.components != (page.kind == PixelKind::Rgb ? 3 : 1))
            return Result::BadArgument;
        if (container == Container::Jpeg) return WriteWholeFile(files, name, page);
        // Only a PDF format whose compression for this kind is JPEG takes the stream as its DCT
        // stream. ImvFormatPdfFlate falls through to the decode.
        if (container == Container::Pdf && CompressionFor(format, page.kind) == Compression::Jpeg) {
            PdfImage image;
            if (!PassThroughPdfImage(page, &image)) return Result::WriteFailed;
            return WritePreparedPdfPage(files, name, image, ShapeOf(page), resolved);
        }
        // Every other target decodes once and writes the rows as any library image.
        DecodedPage decoded;
        const Result result = DecodeCompressedPage(page, &decoded);
        if (result != Result::Ok) return result;
        return WriteImage(files, name, decoded.view, resolved);
    }

    // Group 4: decoded whatever the target, so that a damaged stream never
    // reaches a file.
    Bytes wrapped;
    DecodedPage decoded;
    try {
        // A failure to wrap is a write failure; a failure to decode means the stream is not the
        // page it claims.
        if (!WrapGroup4(page, &wrapped)) return Result::WriteFailed;
        if (!DecodeGroup4(page, wrapped, &decoded)) return Result::BadArgument;
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    FinishView(page, &decoded);
    // Either PDF format takes the original stream as its CCITT stream. The decode above served
    // only as a check.
    if (container == Container::Pdf) {
        PdfImage image;
        if (!PassThroughPdfImage(page, &image)) return Result::WriteFailed;
        return WritePreparedPdfPage(files, name, image, ShapeOf(page), resolved);
    }
    // A TIFF whose black-and-white compression is Group 4 takes the wrapped one-page TIFF, its
    // strip the stream as it came.
    if (container == Container::Tiff && CompressionFor(format, page.kind) == Compression::Group4)
        return WritePreparedTiffPage(files, name, wrapped, resolved);
    // All other targets are encoded from the decoded rows.
    return WriteImage(files, name, decoded.view, resolved);
}

}  // namespace imvara
