/*
 * Maps the caller's format codes and file extensions to containers and compressions, sizes the
 * write buffer for a page, and converts rows for codecs that need a different pixel layout. Each
 * row converter reads one row of an ImageView, found through Row(y), and writes into a
 * caller-provided buffer.
 */
#include "formats.h"

#include <algorithm>
#include <cwctype>

namespace imvara {

std::size_t FileBufferBytes(const ImageView& image) {
    // For example, a page with stride 3000 and height 4000 has 12,000,000 bytes, and a 64th of
    // that is 187,500, which lies inside the bounds. A 100 by 100 gray page gives 156 bytes, which
    // is raised to 16384.
    const std::size_t pageBytes = SaturatedBytes(image.stride, image.height);
    return std::clamp<std::size_t>(pageBytes / 64, 16 * 1024, 256 * 1024);
}

bool IsKnownFormatCode(int code) {
    // The range -2 to 8 covers every FormatCode enumerator, ByExtension (0) included.
    return code >= -2 && code <= 8;
}

FormatCode FormatForName(const std::wstring& name) {
    const std::size_t dot = name.find_last_of(L'.');
    const std::size_t slash = name.find_last_of(L"\\/");
    // A dot that comes before the last separator belongs to a folder, as in "C:\a.b\scan", so such
    // a name has no extension and gets BMP.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return FormatCode::Bmp;
    std::wstring ext;
    for (wchar_t c : name.substr(dot + 1))
        ext += (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
    if (ext == L"png") return FormatCode::Png;
    if (ext == L"jpg" || ext == L"jpeg") return FormatCode::Jpeg;
    // A TIFF chosen by extension gets TiffG4Lzw, so its compression still depends on the page's
    // kind.
    if (ext == L"tif" || ext == L"tiff") return FormatCode::TiffG4Lzw;
    if (ext == L"pdf") return FormatCode::PdfJpeg;
    return FormatCode::Bmp;
}

Container ContainerOf(FormatCode code) {
    switch (code) {
    case FormatCode::Png: return Container::Png;
    case FormatCode::Jpeg: return Container::Jpeg;
    case FormatCode::Tiff:
    case FormatCode::TiffG4Lzw:
    case FormatCode::TiffLzw:
    case FormatCode::TiffDeflate:
    case FormatCode::TiffJpeg: return Container::Tiff;
    case FormatCode::PdfJpeg:
    case FormatCode::PdfFlate: return Container::Pdf;
    default: return Container::Bmp;
    }
}

Compression CompressionFor(FormatCode code, PixelKind kind) {
    const bool bilevel = kind == PixelKind::Bilevel;
    switch (code) {
    case FormatCode::Tiff: return Compression::None;
    // Bilevel pages get Group4 from TiffG4Lzw, TiffJpeg, PdfJpeg and PdfFlate, but TiffLzw and
    // TiffDeflate keep LZW or Deflate for them. BMP, PNG, JPEG and ByExtension fall to None.
    case FormatCode::TiffG4Lzw: return bilevel ? Compression::Group4 : Compression::Lzw;
    case FormatCode::TiffLzw: return Compression::Lzw;
    case FormatCode::TiffDeflate: return Compression::Deflate;
    case FormatCode::TiffJpeg:
    case FormatCode::PdfJpeg: return bilevel ? Compression::Group4 : Compression::Jpeg;
    case FormatCode::PdfFlate: return bilevel ? Compression::Group4 : Compression::Deflate;
    default: return Compression::None;
    }
}

void BilevelRowToGray(const ImageView& image, std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* row = image.Row(y);
    // Palette entries are 4 bytes each, so offsets 0 and 4 are the first byte of entries 0 and 1.
    const std::uint8_t zero = image.palette[0], one = image.palette[4];
    for (std::uint32_t x = 0; x < image.width; ++x)
        out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? one : zero;
}

void PaletteRowToRgb(const ImageView& image, std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* row = image.Row(y);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        // An index past the palette falls back to entry 0.
        const std::uint32_t i = row[x] < image.paletteCount ? row[x] : 0;
        out[3 * x + 0] = image.palette[4 * i + 0];
        out[3 * x + 1] = image.palette[4 * i + 1];
        out[3 * x + 2] = image.palette[4 * i + 2];
    }
}

const std::uint8_t* RgbRow(const ImageView& image, std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* row = image.Row(y);
    // Returns the image's own row when it is already R, G, B, leaving out untouched, so callers
    // must use the returned pointer.
    if (!image.blueFirst) return row;
    for (std::uint32_t x = 0; x < image.width; ++x) {
        out[3 * x + 0] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x + 0];
    }
    return out;
}

void BilevelRowSetIsBlack(const ImageView& image, std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* row = image.Row(y);
    const std::uint32_t bytes = (image.width + 7) / 8;
    const bool invert = !image.SetBitIsBlack();
    for (std::uint32_t i = 0; i < bytes; ++i) out[i] = invert ? std::uint8_t(~row[i]) : row[i];
    // Clears the padding bits past the last pixel. For width 10 the mask is 0xFF << 6, which is
    // 0xC0 once narrowed to a byte, so the last byte keeps only its first 2 bits.
    if (image.width % 8) out[bytes - 1] &= std::uint8_t(0xFF << (8 - image.width % 8));
}

}  // namespace imvara
