// The back of a single-sided sheet as a duplex scan sees it: paper with
// nothing printed, in the ways real backs come out of a scanner. Pure, like
// the page renderer: it writes only into the caller's rows.
#pragma once

#include "page_renderer.h"

namespace vscanner {

constexpr int kBlankBackLast = 8;

// The variation that the back of sheet pageNumber shows under `setting`.
BlankBack BlankBackOfSheet(BlankBack setting, int pageNumber);

// Draws the empty back of sheet pageNumber (Mixed resolved already) at the
// page's settings; the same arguments give the same bytes.
void RenderBlankBack(const DibLayout& layout, const ScanSettings& settings, BlankBack variation,
                     int pageNumber, RowOrder order, std::uint8_t* pixels);

}  // namespace vscanner
