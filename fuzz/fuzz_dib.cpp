// Bitmap checking and conversion: any block either is refused or converts
// into a library image that the encoders' parser takes back.
#include <cstdint>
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
    return 0;
}
