// CCITT Group 4 (T.6) encoding of a bilevel image, as PDF's CCITTFaxDecode
// filter reads it with /K -1: two-dimensional coding against the line
// above, most significant bit first, ending with EOFB.
#pragma once

#include "bytes.h"
#include "image.h"

namespace imvara {

// Encodes the image's rows with black as the palette says (a set bit that
// the palette shows dark is black) into sink, a few KB at a time as the rows
// are coded. False when the image is not bilevel or sink fails.
bool EncodeGroup4(const ImageView& image, ByteSink& sink);

}  // namespace imvara
