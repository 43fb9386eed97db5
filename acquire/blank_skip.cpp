// ScnSetBlankPageSkip, the level of each open source (kept in its handle's
// private tail), and the native path's
// feed of a bitmap's rows to the blank-page detector.
#include "acquire/blank_skip.h"

#include <cstring>

#include "acquire/blank_page.h"
#include "bridge/bridge.h"
#include "source/source_extras.h"
#include "support/library_heap.h"
#include "support/unique_handle.h"

namespace pagorin {

PageShape BitmapShape(int width, int height, int bitsPerPixel, std::int32_t xPelsPerMeter,
                      std::int32_t yPelsPerMeter, const RGBQUAD* colours, int count) noexcept {
    PageShape shape;
    shape.width = width;
    shape.height = height;
    shape.bitsPerPixel = bitsPerPixel;
    // Resolutions are rounded to whole dots per inch: 11811 pixels a metre gives 11811 × 0.0254 +
    // 0.5 ≈ 300.5, truncated to 300.
    shape.xDotsPerInch = static_cast<int>(xPelsPerMeter * 0.0254 + 0.5);
    shape.yDotsPerInch = static_cast<int>(yPelsPerMeter * 0.0254 + 0.5);
    std::memset(shape.grayOfIndex, 255, sizeof shape.grayOfIndex);
    for (int index = 0; index < count && index < 256; ++index) {
        const RGBQUAD& c = colours[index];
        // Gray weighs red, green and blue by 299, 587 and 114 thousandths, rounded to nearest:
        // pure red gives (299 × 255 + 500) / 1000 = 76.
        shape.grayOfIndex[index] = static_cast<std::uint8_t>(
            (114 * c.rgbBlue + 587 * c.rgbGreen + 299 * c.rgbRed + 500) / 1000);
    }
    return shape;
}

bool BlankPageJudge::DibIsBlank(HGLOBAL dib, std::int32_t level) noexcept {
    const GlobalLockGuard lock(dib);
    if (!lock || lock.size() < sizeof(BITMAPINFOHEADER)) return false;
    const auto* bytes = lock.as<const std::uint8_t>();
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    const int bits = header.biBitCount;
    // A height of INT32_MIN is refused because negating it below would overflow; only uncompressed
    // BI_RGB rows at the detector's five depths are read.
    if (header.biSize < sizeof header || header.biSize > lock.size() || header.biWidth <= 0 ||
        header.biHeight == 0 || header.biHeight == INT32_MIN || header.biCompression != BI_RGB ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        return false;
    }
    // The colour table: biClrUsed entries, or all that the depth gives.
    std::uint64_t entries = 0;
    if (bits <= 8) {
        // A biClrUsed of 0 means the depth's full table, and a larger count is capped there, so 8
        // bits with 0 or 300 gives 256 entries.
        entries = header.biClrUsed ? header.biClrUsed : (1u << bits);
        if (entries > (1u << bits)) entries = 1u << bits;
    }
    // A negative height marks a top-down bitmap; only the row count matters, as the verdict is the
    // same either way up.
    const int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    const std::uint64_t tableEnd = std::uint64_t(header.biSize) + 4 * entries;
    // Rows are padded to whole 32-bit words: 1000 pixels at 24 bits give (24000 + 31) / 32 × 4 =
    // 3000 bytes.
    const std::uint64_t stride =
        (std::uint64_t(header.biWidth) * std::uint64_t(bits) + 31) / 32 * 4;
    if (tableEnd + stride * std::uint64_t(height) > lock.size()) return false;
    const PageShape shape = BitmapShape(
        header.biWidth, height, bits, header.biXPelsPerMeter, header.biYPelsPerMeter,
        reinterpret_cast<const RGBQUAD*>(bytes + header.biSize), static_cast<int>(entries));

    const std::size_t needed = BlankPageDetector::WorkspaceBytes(shape);
    if (needed == 0) return false;
    if (needed > workspaceBytes_) {
        workspace_.reset();
        workspaceBytes_ = 0;
        // The workspace only grows; the extra 32-bit unit covers bytes lost by dividing by four,
        // so 10 bytes needed gives 3 units, 12 bytes.
        workspace_ = HeapAllocateArray<std::uint32_t>(needed / sizeof(std::uint32_t) + 1);
        if (!workspace_) return false;
        workspaceBytes_ = needed;
    }
    const std::uint8_t* pixels = bytes + tableEnd;
    return PageIsBlank(shape, level, workspace_.get(), workspaceBytes_,
                       [pixels, stride](int y) { return pixels + stride * std::uint64_t(y); });
}

}  // namespace pagorin

using namespace pagorin;

extern "C" TW_UINT16 WINAPI ScnSetBlankPageSkip(SourceHandle* handle, TW_INT32 level) {
    // Levels outside off..highest are refused; worker sources take the level through the bridge,
    // others keep it in the handle's extras.
    if (!handle || level < ScnBlankSkipOff || level > ScnBlankLevelHighest) return TWRC_FAILURE;
    if (bridge::IsWorkerSource(handle)) return bridge::SetWorkerBlankSkip(handle, level);
    ExtrasOf(handle).blankLevel = level;
    return TWRC_SUCCESS;
}
