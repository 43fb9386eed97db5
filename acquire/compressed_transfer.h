// Pages that the source sends compressed in a buffered memory transfer
// (ScnTransferCompressed): which compression to ask for, the transfer that
// gathers one page's stream, and the image library's entry points that
// write it as it came (or decode it once), looked up at run time.
#pragma once

#include <cstdint>

#include "acquire/blank_skip.h"
#include "imvara.h"
#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin {

// The compression to set in ICAP_COMPRESSION before the source is enabled:
// JPEG for gray and colour, Group 4 for black and white, when the source
// offers it and the image library can write it; TWCP_NONE otherwise, and
// always in the other modes.
TW_UINT16 CompressionToAsk(SourceHandle* handle, std::int32_t transferMode) noexcept;

// One page's whole stream, gathered from its strips, and what the page is.
struct CompressedImage {
    HeapPtr<std::uint8_t> data;
    ImvCompressedPage page{};  // page.data points into data while it lives
};

// Gathers the page when DAT_IMAGEINFO says it comes compressed; false, with
// nothing asked beyond the description, when it comes uncompressed (then a
// memory transfer takes it). True with *result the source's return code:
// TWRC_XFERDONE with the stream in *image, any other code with *reason set
// when the library refused the page itself (ScnFailBadImage for a stream
// the source claimed more of than its buffer holds, larger than twice the
// uncompressed page and 1 MB, or of another compression; ScnFailNoMemory),
// else 0.
bool TransferCompressed(SourceHandle* handle, CompressedImage* image, TW_UINT16* result,
                        TW_UINT32* reason) noexcept;

// Whether the page decodes to a blank one at level: the page is decoded
// for the judgement alone; a page that does not decode reads as not blank.
bool CompressedIsBlank(BlankPageJudge& judge, const CompressedImage& image,
                       std::int32_t level) noexcept;

// Writes the page through the image library (ordinal 215) in the save
// mode's write mode: 0 when it is on disk, else the failure reason.
TW_UINT32 SaveCompressedImage(const CompressedImage& image, const wchar_t* name,
                              std::int32_t saveMode, std::int32_t pageIndex,
                              std::int32_t libraryFormat, std::int32_t quality) noexcept;

}  // namespace pagorin
