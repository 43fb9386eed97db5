// Blank-page skipping: the judgement of a native image at the level that
// ScnSetBlankPageSkip set for its source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acquire/blank_page.h"
#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin {

// A bitmap's page as the detector sees it: its size and depth, its
// resolution from pixels a metre, and the gray of each of the `count`
// entries of its colour table (the entries past them read as white).
PageShape BitmapShape(int width, int height, int bitsPerPixel, std::int32_t xPelsPerMeter,
                      std::int32_t yPelsPerMeter, const RGBQUAD* colours, int count) noexcept;

// Judges the native images of one batch: whether the device-independent
// bitmap in a global block reads as blank at level. A block that is not a
// bitmap it can read, or no memory for the judgement, reads as not blank:
// the page is kept. The detector's workspace is kept from page to page, so
// that only a batch's first page (or a larger one) pays for fresh memory.
class BlankPageJudge {
public:
    bool DibIsBlank(HGLOBAL dib, std::int32_t level) noexcept;

private:
    HeapPtr<std::uint32_t> workspace_;
    std::size_t workspaceBytes_ = 0;
};

}  // namespace pagorin
