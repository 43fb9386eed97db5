// One cross-reference section at the start of the input: a table with its
// trailer, or a cross-reference stream (its /W widths, /Index, Flate and
// PNG predictors).
#include <cstdint>

#include "pdf_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imvara::MemoryReader file(data, size);
    imvara::PdfDocument document(file);
    imvara::PdfSection section;
    document.ReadSection(0, &section);
    return 0;
}
