// The back of a single-sided sheet as a duplex scan sees it: paper with
// nothing printed, in the ways real backs come out of a scanner. Pure, like
// the page renderer: it writes only into the caller's rows.
#pragma once

#include "page_renderer.h"

namespace vscanner {

// What an empty back shows besides paper. Mixed takes each of the others in
// turn, by the sheet's number.
enum class BlankBack {
    None = 0,         // the back is printed like the front
    White = 1,        // white paper, the scanner's faint noise
    OffWhite = 2,     // cream recycled paper
    Noisy = 3,        // strong sensor noise and the 8 x 8 blocks of a JPEG
    Speckled = 4,     // dust and toner specks
    ShowThrough = 5,  // the front's text, mirrored, at low contrast
    PunchHoles = 6,   // two filing holes near the edge, dark through the paper
    EdgeShadows = 7,  // the scanner's dark edges and a shadow along the sides
    Mixed = 8,
};
constexpr int kBlankBackLast = 8;

// The variation that the back of sheet pageNumber shows under `setting`.
BlankBack BlankBackOfSheet(BlankBack setting, int pageNumber);

// Draws the empty back of sheet pageNumber (Mixed resolved already) at the
// page's settings; the same arguments give the same bytes.
void RenderBlankBack(const DibLayout& layout, const ScanSettings& settings, BlankBack variation,
                     int pageNumber, RowOrder order, std::uint8_t* pixels);

}  // namespace vscanner
