// The formats the library writes and reads, and the encoders behind them.
// Every encoder is a function of the image and its options that writes to a
// sink; multipage append and insert are container operations (tiff_file.h,
// pdf_write.h), never re-encodes of pages already on disk.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"
#include "image.h"

namespace imvara {

class UpdateFile;

// The library's format codes as the caller passes them.
enum class FormatCode : int {
    Bmp = -2,
    Png = -1,
    ByExtension = 0,
    Jpeg = 1,
    Tiff = 2,
    TiffG4Lzw = 3,
    TiffLzw = 4,
    TiffDeflate = 5,
    TiffJpeg = 6,
    PdfJpeg = 7,
    PdfFlate = 8,
};

enum class Container { Bmp, Png, Jpeg, Tiff, Pdf };

enum class Compression { None, Lzw, Deflate, Jpeg, Group4 };

bool IsKnownFormatCode(int code);
// The format a name's extension selects (case-insensitive): .bmp, .png,
// .jpg/.jpeg, .tif/.tiff (as TiffG4Lzw), .pdf (as PdfJpeg); others BMP.
FormatCode FormatForName(const std::wstring& name);
Container ContainerOf(FormatCode code);

// The buffer a page's new file is written through: about a 64th of the
// page's bytes, at least 16 KB and at most 256 KB; few writes for a large
// page, little memory beside a small one.
std::size_t FileBufferBytes(const ImageView& image);
// The compression a page of this kind gets in a TIFF or PDF format.
Compression CompressionFor(FormatCode code, PixelKind kind);

struct EncodeOptions {
    int quality = 85;  // 1..100, JPEG only
};

bool EncodeBmp(const ImageView& image, ByteSink& sink);
bool EncodePng(const ImageView& image, ByteSink& sink);
// Gray and RGB images as such; bilevel becomes 8-bit gray and palette RGB.
bool EncodeJpeg(const ImageView& image, const EncodeOptions& options, ByteSink& sink);
// A single-page TIFF (little-endian) with the given compression, in memory
// or written into a new file from its start.
bool EncodeTiff(const ImageView& image, Compression compression, const EncodeOptions& options,
                Bytes* out);
bool EncodeTiff(const ImageView& image, Compression compression, const EncodeOptions& options,
                UpdateFile& out);

// Rows converted for codecs that do not take the image's own kind.
// Bilevel rows as 8-bit gray (0 black, 255 white).
void BilevelRowToGray(const ImageView& image, std::uint32_t y, std::uint8_t* out);
// Palette rows as R, G, B.
void PaletteRowToRgb(const ImageView& image, std::uint32_t y, std::uint8_t* out);
// RGB rows as R, G, B: the row itself, or out filled from a B, G, R row.
const std::uint8_t* RgbRow(const ImageView& image, std::uint32_t y, std::uint8_t* out);
// Bilevel rows with a set bit meaning black, whatever the image's palette says.
void BilevelRowSetIsBlack(const ImageView& image, std::uint32_t y, std::uint8_t* out);

}  // namespace imvara
