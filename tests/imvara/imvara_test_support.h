// Helpers for the image-library tests: calls of the exports as PagorinA.dll
// makes them and a reader for BMP files that shares no code with the library.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"
#include "tests/support/bitmap_reader.h"
#include "tests/support/temp_folder.h"

namespace imvara_test {

// A bitmap and its library image, held as PagorinA.dll holds them: the image
// may refer to the bitmap's rows, so it is freed first.
struct ImportedImage {
    pagorin::UniqueGlobal bitmap;
    pagorin::UniqueGlobal image;  // declared last: destroyed first
    HGLOBAL get() const { return image.get(); }
    explicit operator bool() const { return bool(image); }
};

// Imports a fixture bitmap; the library image is null on failure.
inline ImportedImage Import(const std::vector<std::uint8_t>& dib) {
    ImportedImage imported;
    imported.bitmap = ToGlobal(dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(imported.bitmap.get(), &image) == ImvOk) imported.image.reset(image);
    return imported;
}

// Ordinal 63 with the nine or ten arguments PagorinA.dll passes.
inline int Write(const std::wstring& name, HGLOBAL image, int format, int mode, int position = 0,
                 int quality = 85) {
    if (mode == ImvInsert)
        return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, position,
                            IMV_TAG_FORMAT, format, IMV_TAG_QUALITY, quality);
    return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT, format,
                        IMV_TAG_QUALITY, quality);
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += char(c);
    return out;
}

inline std::vector<std::uint8_t> ReadAll(const std::wstring& name) {
    std::ifstream in(Narrow(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::wstring& name) {
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A scratch folder for one test, removed with what is in it.
using pagorin::test::TempFolder;

struct Picture {
    int width = 0, height = 0, bits = 0;
    std::int32_t xDotsPerMeter = 0, yDotsPerMeter = 0;
    std::vector<Colour> pixels;  // top-down
    Colour At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// A BMP file as the library writes it (bottom-up rows), read by the tests'
// own reader (tests/support/bitmap_reader.h).
inline bool ReadBmp(const std::vector<std::uint8_t>& file, Picture* out) {
    const pagorin::test::Bitmap bitmap = pagorin::test::ReadBmpFile(file.data(), file.size());
    if (!bitmap.valid || bitmap.info.biHeight <= 0) return false;
    Picture picture;
    picture.width = bitmap.width;
    picture.height = bitmap.height;
    picture.bits = bitmap.info.biBitCount;
    picture.xDotsPerMeter = bitmap.info.biXPelsPerMeter;
    picture.yDotsPerMeter = bitmap.info.biYPelsPerMeter;
    for (std::size_t at = 0; at + 2 < bitmap.rgb.size(); at += 3) {
        picture.pixels.push_back({bitmap.rgb[at], bitmap.rgb[at + 1], bitmap.rgb[at + 2]});
    }
    *out = picture;
    return true;
}

}  // namespace imvara_test
