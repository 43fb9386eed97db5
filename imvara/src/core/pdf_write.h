// Writing PDF: a new document of one page, and the incremental update that
// adds a page to an existing document after its last byte, in the style of
// the document's newest cross-reference section. Both stream the image's
// data to the sink as it is.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "pdf_image.h"
#include "pdf_read.h"
#include "result.h"

namespace imvara {

bool WriteNewPdfDocument(const PdfImage& image, ByteSink& sink);

// Adds the image as page `position` (0-based; past the end: the last page)
// of an opened document. The sink's first byte lands at the document's old
// end. New pages at the end go into small page-tree nodes, so an update
// rewrites the root and one small node, never the whole tree. Unreadable (nothing written) when the
// page tree cannot be followed, TooLarge when the file has no object numbers left, WriteFailed when
// the sink fails.
Result WritePdfUpdate(PdfDocument& document, const PdfImage& image, std::uint32_t position,
                      ByteSink& sink);

}  // namespace imvara
