// Draws one simulated page at the requested settings into the bytes of a
// device-independent bitmap. Pure: it writes only into the caller's memory,
// so the data source can render into global memory or a DIB section, and
// tests can render the same page to compare.
#pragma once

#include "scan_settings.h"

#include <cstdint>

namespace vscanner {

enum class RowOrder { BottomUp, TopDown };

struct DibLayout {
    int width = 0;                  // pixels
    int height = 0;                 // rows
    int bitsPerPixel = 0;           // 1, 8 or 24
    int paletteEntries = 0;         // 2, 256 or 0
    std::uint32_t stride = 0;       // bytes per row, a multiple of 4
    std::uint32_t pixelBytes = 0;   // stride * height
    std::uint32_t headerBytes = 0;  // BITMAPINFOHEADER and colour table
    std::uint32_t totalBytes = 0;   // headerBytes + pixelBytes
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
};

// The largest bitmap the device makes; larger requests are refused.
constexpr std::uint32_t kMaxDibBytes = 256u * 1024u * 1024u;

// False when the settings give no pixels or a bitmap above kMaxDibBytes.
bool LayoutPage(const ScanSettings& settings, DibLayout* layout);

// Pages drawn a few rows at a time, as memory strips go, may be of any size
// up to this many pixels a side (100 inches at 600 dpi).
constexpr int kMaxDrawnSide = 60000;

// The layout of such a page: no limit on its bytes, which pixelBytes and
// totalBytes then do not give (0 where they pass 32 bits).
bool LayoutDrawnPage(const ScanSettings& settings, DibLayout* layout);

// Rows [first, first + count) of the page top-down, count * layout.stride
// bytes: the same bytes as those rows of RenderPage's top-down page. An
// empty back (content.blankBack) shows plain white paper here.
void RenderRows(const DibLayout& layout, const ScanSettings& settings, const PageContent& content,
                int first, int count, std::uint8_t* pixels);

// Writes the BITMAPINFOHEADER and the colour table: layout.headerBytes bytes.
void WriteDibHeader(const DibLayout& layout, RowOrder order, std::uint8_t* header);

// Writes layout.pixelBytes bytes of rows. Pages differ by page number, side
// and image number; the same content and settings give the same bytes.
void RenderPage(const DibLayout& layout, const ScanSettings& settings, const PageContent& content,
                RowOrder order, std::uint8_t* pixels);

// The tone curve that brightness and contrast give: 256 entries.
void BuildToneCurve(int brightness, int contrast, std::uint8_t curve[256]);

}  // namespace vscanner
