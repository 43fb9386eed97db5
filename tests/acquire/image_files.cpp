#include "tests/acquire/image_files.h"

#include <windows.h>

namespace pagorin::test {
namespace {

std::uint32_t Le(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

bool PictureFromDib(const std::uint8_t* bytes, std::size_t size, Picture* picture) {
    if (size < 40) return false;
    const std::uint32_t headerSize = Le(bytes, 4);
    const std::int32_t width = static_cast<std::int32_t>(Le(bytes + 4, 4));
    const std::int32_t height = static_cast<std::int32_t>(Le(bytes + 8, 4));
    const std::uint32_t bits = Le(bytes + 14, 2);
    const std::uint32_t compression = Le(bytes + 16, 4);
    std::uint32_t colours = Le(bytes + 32, 4);
    if (compression != BI_RGB || width <= 0 || height == 0 || headerSize < 40) return false;
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    if (bits > 8) colours = 0;
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t pixelsAt = headerSize + 4 * colours;
    if (size < pixelsAt + stride * rows) return false;
    picture->width = width;
    picture->height = static_cast<int>(rows);
    picture->rgb.assign(static_cast<std::size_t>(width) * rows, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t fileRow = height < 0 ? y : rows - 1 - y;
        const std::uint8_t* row = bytes + pixelsAt + fileRow * stride;
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            std::uint32_t value;
            if (bits <= 8) {
                const std::size_t bit = x * bits;
                const std::uint32_t index =
                    (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= colours) return false;
                const std::uint8_t* entry = bytes + headerSize + 4 * index;
                value = (std::uint32_t(entry[2]) << 16) | (std::uint32_t(entry[1]) << 8) | entry[0];
            } else if (bits == 24 || bits == 32) {
                const std::uint8_t* pixel = row + x * (bits / 8);
                value = (std::uint32_t(pixel[2]) << 16) | (std::uint32_t(pixel[1]) << 8) | pixel[0];
            } else {
                return false;
            }
            picture->rgb[y * width + x] = value;
        }
    }
    return true;
}

Picture PictureOf(const DibSpec& spec) {
    const Bytes bytes = DibBytes(spec);
    Picture picture;
    PictureFromDib(bytes.data(), bytes.size(), &picture);
    return picture;
}

bool PictureFromBmpFile(const std::string& file, Picture* picture) {
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    const std::uint32_t pixelsAt = Le(bytes + 10, 4);
    // Rebuild a packed DIB: the file's header and palette, then its pixels.
    const std::uint32_t headerSize = Le(bytes + 14, 4);
    const std::uint32_t bits = Le(bytes + 28, 2);
    std::uint32_t colours = Le(bytes + 46, 4);
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    if (bits > 8) colours = 0;
    const std::size_t tableEnd = 14 + headerSize + 4 * colours;
    if (pixelsAt < tableEnd || pixelsAt > file.size() || tableEnd > file.size()) return false;
    Bytes dib(bytes + 14, bytes + tableEnd);
    dib.insert(dib.end(), bytes + pixelsAt, bytes + file.size());
    return PictureFromDib(dib.data(), dib.size(), picture);
}

namespace {

class TiffReader {
public:
    explicit TiffReader(const std::string& file)
        : bytes_(reinterpret_cast<const std::uint8_t*>(file.data())), size_(file.size()) {
        big_ = size_ >= 2 && bytes_[0] == 'M';
    }
    bool Has(std::size_t at, std::size_t count) const { return at <= size_ && size_ - at >= count; }
    std::uint32_t Read(std::size_t at, int count) const {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = big_ ? (value << 8) | bytes_[at + i]
                         : value | (std::uint32_t(bytes_[at + i]) << (8 * i));
        }
        return value;
    }
    // Values of one field: SHORT or LONG, inline when they fit four bytes.
    std::vector<std::uint32_t> Values(std::size_t entry) const {
        const std::uint32_t type = Read(entry + 2, 2);
        const std::uint32_t count = Read(entry + 4, 4);
        const int width = type == 3 ? 2 : type == 4 ? 4 : type == 1 ? 1 : 0;
        std::vector<std::uint32_t> values;
        if (width == 0 || count > (1u << 20)) return values;
        std::size_t at = entry + 8;
        if (count * width > 4) at = Read(entry + 8, 4);
        if (!Has(at, std::size_t(count) * width)) return values;
        for (std::uint32_t i = 0; i < count; ++i) values.push_back(Read(at + i * width, width));
        return values;
    }
    const std::uint8_t* bytes_;
    std::size_t size_;
    bool big_ = false;
};

}  // namespace

bool PicturesFromTiffFile(const std::string& file, std::vector<Picture>* pages) {
    const TiffReader tiff(file);
    if (!tiff.Has(0, 8) || tiff.Read(2, 2) != 42) return false;
    pages->clear();
    std::uint32_t directory = tiff.Read(4, 4);
    while (directory != 0 && pages->size() < 1000) {
        if (!tiff.Has(directory, 2)) return false;
        const std::uint32_t entries = tiff.Read(directory, 2);
        if (!tiff.Has(directory + 2, entries * 12 + 4)) return false;
        std::uint32_t width = 0, height = 0, compression = 1, photometric = 1, samples = 1;
        std::uint32_t bits = 1, rowsPerStrip = 0xFFFFFFFF;
        std::vector<std::uint32_t> offsets, counts, colourMap;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t entry = directory + 2 + i * 12;
            const std::vector<std::uint32_t> values = tiff.Values(entry);
            const std::uint32_t first = values.empty() ? 0 : values[0];
            switch (tiff.Read(entry, 2)) {
            case 256: width = first; break;
            case 257: height = first; break;
            case 258: bits = first; break;
            case 259: compression = first; break;
            case 262: photometric = first; break;
            case 273: offsets = values; break;
            case 277: samples = first; break;
            case 278: rowsPerStrip = first; break;
            case 279: counts = values; break;
            case 320: colourMap = values; break;
            default: break;
            }
        }
        if (compression != 1 || width == 0 || height == 0 || offsets.empty()) return false;
        // The strips one after the other hold the rows.
        Bytes data;
        for (std::size_t s = 0; s < offsets.size() && s < counts.size(); ++s) {
            if (!tiff.Has(offsets[s], counts[s])) return false;
            data.insert(data.end(), tiff.bytes_ + offsets[s], tiff.bytes_ + offsets[s] + counts[s]);
        }
        (void)rowsPerStrip;
        const std::size_t bitsPerPixel = std::size_t(bits) * samples;
        const std::size_t stride = (width * bitsPerPixel + 7) / 8;
        if (data.size() < stride * height) return false;
        Picture picture;
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = data.data() + y * stride;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t value;
                if (samples == 3 && bits == 8) {
                    const std::uint8_t* p = row + x * 3;
                    value = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                } else if (samples == 1 && bits <= 8) {
                    const std::size_t bit = std::size_t(x) * bits;
                    const std::uint32_t sample =
                        (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    const std::uint32_t levels = (1u << bits) - 1;
                    if (photometric == 3) {
                        const std::size_t n = std::size_t(1) << bits;
                        if (colourMap.size() < 3 * n) return false;
                        value = ((colourMap[sample] >> 8) << 16) |
                                ((colourMap[n + sample] >> 8) << 8) |
                                (colourMap[2 * n + sample] >> 8);
                    } else {
                        std::uint32_t level = sample * 255 / levels;
                        if (photometric == 0) level = 255 - level;
                        value = (level << 16) | (level << 8) | level;
                    }
                } else {
                    return false;
                }
                picture.rgb.push_back(value);
            }
        }
        pages->push_back(std::move(picture));
        directory = tiff.Read(directory + 2 + entries * 12, 4);
    }
    return true;
}

}  // namespace pagorin::test
