// The TIFF reader behind append, insert and inspection: the directory chain,
// classic and BigTIFF in either byte order, every page's entries and
// strips, and each page laid out again in all four forms.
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
        for (int form = 0; form < 4; ++form) {
            imvara::TiffForm f;
            f.bigEndian = form & 1;
            f.bigTiff = form & 2;
            imvara::TiffLayout layout;
            if (imvara::LayOutTiffPage(page, 16, f, &layout) &&
                (layout.nextPointerOffset + f.OffsetSize() != layout.end ||
                 layout.directoryOffset < layout.tailOffset || layout.tailOffset < 16 ||
                 layout.end != layout.tailOffset + layout.tail.size() ||
                 layout.stripOffsets.size() != page.strips.size()))
                __builtin_trap();
        }
    }
    return 0;
}
