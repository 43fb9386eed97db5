// Bitmap checking and conversion: any block either is refused or converts
// into a library image that the encoders' parser takes back. A bitmap whose
// rows serve as they are also gives an image that refers to them, and that
// image shows the very bytes the converted one holds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dib.h"
#include "formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imvara::DibLayout layout;
    if (!imvara::CheckDib(data, size, &layout)) return 0;
    if (layout.outSize > (64u << 20)) return 0;  // keep runs fast; sizes were checked
    std::vector<std::uint8_t> image(layout.outSize);
    imvara::ConvertDib(data, layout, image.data());
    imvara::ImageView view;
    if (!imvara::ParseLibraryImage(image.data(), image.size(), &view)) __builtin_trap();
    if (view.width * std::uint64_t(view.height) <= 4096) {
        imvara::Bytes bmp;
        imvara::VectorSink sink(bmp);
        if (!imvara::EncodeBmp(view, sink)) __builtin_trap();
    }
    if (!imvara::RowsServeAsTheyAre(data, layout)) return 0;
    std::vector<std::uint8_t> small(imvara::BitmapRowsImageSize(layout));
    imvara::MakeBitmapRowsImage(data, layout, 0x1234, small.data());
    imvara::ImageView referring;
    imvara::BitmapRows rows;
    if (!imvara::ParseLibraryImage(small.data(), small.size(), &referring, &rows) ||
        rows.handle != 0x1234 || !imvara::ViewBitmapRows(data, size, rows, &referring))
        __builtin_trap();
    const std::size_t pixelBytes = std::size_t(view.stride) * view.height;
    if (referring.bottomUp != view.bottomUp || referring.blueFirst != view.blueFirst ||
        std::memcmp(referring.pixels, view.pixels, pixelBytes) != 0 ||
        std::memcmp(referring.palette, view.palette, 4 * std::size_t(view.paletteCount)) != 0)
        __builtin_trap();
    return 0;
}
