// The PDF reader behind append, insert and inspection: the newest whole
// revision, the cross-reference chain, the page tree, and the update that
// adds a page.
#include <cstdint>

#include "inspect.h"
#include "pdf_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imvara::MemoryReader file(data, size);
    imvara::FileInfo info;
    imvara::InspectPdf(file, &info);
    imvara::PdfImage page;
    page.width = page.height = 1;
    page.widthPoints = page.heightPoints = 72;
    page.colorSpace = "/DeviceGray";
    page.filter = "/FlateDecode";
    page.encode = [](imvara::ByteSink& sink) {
        static const std::uint8_t kGrayPixel[] = {0x78, 0x9c, 0x63, 0x00, 0x00,
                                                  0x00, 0x01, 0x00, 0x01};
        return sink.Write(kGrayPixel, sizeof kGrayPixel);
    };
    for (std::uint32_t position : {0u, 1u, 3u, UINT32_MAX}) {
        imvara::PdfDocument document(file);
        if (document.Open() != imvara::Result::Ok || !document.ReadAllSections()) return 0;
        imvara::Bytes update;
        imvara::VectorSink sink(update);
        imvara::WritePdfUpdate(document, page, position, sink);
    }
    return 0;
}
