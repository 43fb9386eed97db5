/*
 * Decodes uncompressed DIBs and .bmp files into top-down rows of red, green and blue bytes. Any
 * inconsistency becomes a Bitmap with valid false and a problem message rather than an exception.
 * The path overload reads the whole file and passes it to the byte overload, which checks the file
 * header and locates the palette and the pixels by bfOffBits. ReadDib does the same for a packed
 * DIB, where the palette directly follows the header. Both paths end in DecodeDib, which checks
 * depth, colour table and row bytes before converting.
 */
#include "tests/support/bitmap_reader.h"

#include <cstring>

#include "support/unique_handle.h"

namespace pagorin::test {
namespace {

// Gives an invalid bitmap that carries only the message.
Bitmap Problem(const std::string& problem) {
    Bitmap bitmap;
    bitmap.problem = problem;
    return bitmap;
}

// Colour-table entries that a header announces: biClrUsed, or every value of
// 8 bits or fewer when it is 0.
std::size_t PaletteEntries(const BITMAPINFOHEADER& info) {
    // For example, 4 bits with biClrUsed 0 give 16 entries, and 24 bits give 0.
    if (info.biClrUsed) return info.biClrUsed;
    return info.biBitCount <= 8 ? std::size_t(1) << info.biBitCount : 0;
}

// Headers larger than BITMAPINFOHEADER are accepted. Only its fields are read, and the palette is
// taken from biSize bytes on.
bool PlainHeader(const BITMAPINFOHEADER& info) {
    return info.biSize >= sizeof info && info.biCompression == BI_RGB && info.biPlanes == 1;
}

}  // namespace

Bitmap DecodeDib(const BITMAPINFOHEADER& info, const std::vector<RGBQUAD>& palette,
                 const std::uint8_t* pixels, std::size_t size) {
    const int bits = info.biBitCount;
    if (info.biWidth <= 0 || info.biHeight == 0 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        return Problem("unexpected geometry or bit depth " + std::to_string(bits));
    }
    // The table is refused only when it is shorter than both 2^bits and biClrUsed. A shorter table
    // passes, and each pixel index is checked as it is read.
    if (bits <= 8 && palette.size() < (1u << bits) && palette.size() < info.biClrUsed) {
        return Problem("colour table too short");
    }
    const int width = info.biWidth;
    const int height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    // Rows are padded to 32 bits. For example, width 7 at 24 bits is 168 bits, (168 + 31) / 32 = 6
    // words, so the stride is 24 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    if (stride * height > size) return Problem("pixel rows run past the end");
    Bitmap bitmap;
    bitmap.info = info;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.palette = palette;
    bitmap.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (int y = 0; y < height; ++y) {
        // With a positive biHeight the rows are stored bottom-up, so output row 0 reads the last
        // stored row.
        const int storedRow = info.biHeight > 0 ? height - 1 - y : y;
        const std::uint8_t* row = pixels + stride * storedRow;
        std::uint8_t* out = &bitmap.rgb[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x, out += 3) {
            if (bits >= 24) {
                // Stored order is blue, green, red, and it is swapped here. The fourth byte of a
                // 32-bit pixel is ignored.
                const std::uint8_t* pixel = row + x * (bits / 8);
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
                continue;
            }
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // Pixels are packed from the most significant bit. At 4 bits and x = 3, bit is 12, so
            // the index is byte 1 shifted by 8 - 4 - 4 = 0, which is its low nibble.
            const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // One stray index fails the whole decode, with no partial image.
            if (index >= palette.size()) return Problem("pixel beyond the colour table");
            out[0] = palette[index].rgbRed;
            out[1] = palette[index].rgbGreen;
            out[2] = palette[index].rgbBlue;
        }
    }
    bitmap.valid = true;
    return bitmap;
}

Bitmap ReadDib(const std::uint8_t* bytes, std::size_t size) {
    BITMAPINFOHEADER info;
    if (size < sizeof info) return Problem("shorter than its header");
    std::memcpy(&info, bytes, sizeof info);
    // Rejecting biSize beyond the buffer keeps the palette offset inside the bytes.
    if (!PlainHeader(info) || info.biSize > size) return Problem("unexpected header");
    const std::size_t entries = PaletteEntries(info);
    // The comparison divides instead of multiplying, so a huge biClrUsed cannot overflow.
    if (entries > (size - info.biSize) / sizeof(RGBQUAD)) return Problem("colour table cut off");
    std::vector<RGBQUAD> palette(entries);
    if (entries) std::memcpy(palette.data(), bytes + info.biSize, entries * sizeof(RGBQUAD));
    // In a packed DIB the rows start right after the colour table.
    const std::size_t pixelsAt = info.biSize + entries * sizeof(RGBQUAD);
    return DecodeDib(info, palette, bytes + pixelsAt, size - pixelsAt);
}

Bitmap ReadBmpFile(const std::uint8_t* bytes, std::size_t size) {
    BITMAPFILEHEADER header;
    BITMAPINFOHEADER info;
    if (size < sizeof header + sizeof info) return Problem("shorter than its headers");
    std::memcpy(&header, bytes, sizeof header);
    std::memcpy(&info, bytes + sizeof header, sizeof info);
    if (header.bfType != 0x4D42) return Problem("no BM signature");
    // The size must match exactly; even one trailing byte is a problem.
    if (header.bfSize != size) {
        return Problem("bfSize " + std::to_string(header.bfSize) + " but the file has " +
                       std::to_string(size));
    }
    // bfOffBits must lie past both headers and within the file, so the subtraction below cannot
    // wrap.
    if (!PlainHeader(info) || header.bfOffBits < sizeof header + info.biSize ||
        header.bfOffBits > size) {
        return Problem("unexpected headers");
    }
    const std::size_t entries = PaletteEntries(info);
    const std::size_t paletteAt = sizeof header + info.biSize;
    // The palette must fit between the end of the info header and bfOffBits.
    if (entries > (header.bfOffBits - paletteAt) / sizeof(RGBQUAD)) {
        return Problem("colour table overlaps the pixels");
    }
    std::vector<RGBQUAD> palette(entries);
    if (entries) std::memcpy(palette.data(), bytes + paletteAt, entries * sizeof(RGBQUAD));
    return DecodeDib(info, palette, bytes + header.bfOffBits, size - header.bfOffBits);
}

Bitmap ReadBmpFile(const std::wstring& path) {
    pagorin::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!file) return Problem("cannot open");
    const DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) return Problem("cannot read");
    std::vector<std::uint8_t> bytes(size);
    DWORD read = 0;
    // A short read counts as a failure, just like a failed call.
    if (!ReadFile(file.get(), bytes.data(), size, &read, nullptr) || read != size) {
        return Problem("cannot read");
    }
    return ReadBmpFile(bytes.data(), bytes.size());
}

}  // namespace pagorin::test
