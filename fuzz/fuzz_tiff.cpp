// The TIFF reader behind append, insert and inspection: the directory chain,
// every page's entries and strips, and each page laid out again in both
// byte orders.
#include <cstdint>

#include "inspect.h"
#include "tiff_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imvara::MemoryReader file(data, size);
    imvara::FileInfo info;
    imvara::InspectTiff(file, &info);
    imvara::TiffFile tiff;
    if (!tiff.Read(file)) return 0;
    for (std::size_t i = 0; i < tiff.PageCount() && i < 8; ++i) {
        imvara::TiffPage page;
        if (!tiff.LoadPage(file, i, &page)) continue;
        for (bool big : {false, true}) {
            imvara::Bytes laid;
            std::uint64_t directory = 0, next = 0;
            if (imvara::LayOutTiffPage(page, 8, big, &laid, &directory, &next) &&
                (next + 4 > 8 + laid.size() || directory < 8))
                __builtin_trap();
        }
    }
    return 0;
}
