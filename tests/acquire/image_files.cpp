#include "tests/acquire/image_files.h"

#include <windows.h>

namespace pagorin::test {
namespace {

// The bitmap's pixels as 0xRRGGBB values.
bool PictureFromBitmap(const Bitmap& bitmap, Picture* picture) {
    if (!bitmap.valid) return false;
    picture->width = bitmap.width;
    picture->height = bitmap.height;
    picture->rgb.clear();
    for (std::size_t at = 0; at + 2 < bitmap.rgb.size(); at += 3) {
        picture->rgb.push_back((std::uint32_t(bitmap.rgb[at]) << 16) |
                               (std::uint32_t(bitmap.rgb[at + 1]) << 8) | bitmap.rgb[at + 2]);
    }
    return true;
}

}  // namespace

bool PictureFromDib(const std::uint8_t* bytes, std::size_t size, Picture* picture) {
    return PictureFromBitmap(ReadDib(bytes, size), picture);
}

Picture PictureOf(const DibSpec& spec) {
    const Bytes bytes = DibBytes(spec);
    Picture picture;
    PictureFromDib(bytes.data(), bytes.size(), &picture);
    return picture;
}

bool PictureFromBmpFile(const std::string& file, Picture* picture) {
    return PictureFromBitmap(
        ReadBmpFile(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), picture);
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
                    const std::uint8_t* pixel = row + x * 3;
                    value =
                        (std::uint32_t(pixel[0]) << 16) | (std::uint32_t(pixel[1]) << 8) | pixel[2];
                } else if (samples == 1 && bits <= 8) {
                    const std::size_t bit = std::size_t(x) * bits;
                    const std::uint32_t sample =
                        (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    const std::uint32_t levels = (1u << bits) - 1;
                    if (photometric == 3) {
                        const std::size_t entries = std::size_t(1) << bits;
                        if (colourMap.size() < 3 * entries) return false;
                        value = ((colourMap[sample] >> 8) << 16) |
                                ((colourMap[entries + sample] >> 8) << 8) |
                                (colourMap[2 * entries + sample] >> 8);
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
