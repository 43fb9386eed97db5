/*
 * Makes the handle of a native transfer in one of two forms, both rendered from the same settings
 * and content. One is a moveable global block holding a bottom-up DIB, header then pixels; the
 * other is a DIB section whose top-down pixels are drawn in place. MakeNativeImage lays out the
 * page first, and any failure comes back as a null handle with TWCC_LOWMEMORY.
 */
#include "native_transfer.h"

#include "unique_handle.h"

#include <vector>

namespace vscanner {
namespace {

NativeImage GlobalDib(const DibLayout& layout, const ScanSettings& settings,
                      const PageContent& content) {
    pagorin::UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, layout.totalBytes));
    if (!block) return {0, TWCC_LOWMEMORY};
    {
        pagorin::GlobalLockGuard lock(block.get());
        if (!lock) return {0, TWCC_LOWMEMORY};
        auto* bytes = lock.as<std::uint8_t>();
        WriteDibHeader(layout, RowOrder::BottomUp, bytes);
        RenderPage(layout, settings, content, RowOrder::BottomUp, bytes + layout.headerBytes);
    }
    return {block.release(), TWCC_SUCCESS};
}

// A top-down DIB section, the form a camera source of Wine's hands over.
NativeImage BitmapHandle(const DibLayout& layout, const ScanSettings& settings,
                         const PageContent& content) {
    std::vector<std::uint8_t> header(layout.headerBytes);
    WriteDibHeader(layout, RowOrder::TopDown, header.data());
    void* bits = nullptr;
    pagorin::UniqueGdiObject bitmap(
        CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(header.data()),
                         DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return {0, TWCC_LOWMEMORY};
    RenderPage(layout, settings, content, RowOrder::TopDown, static_cast<std::uint8_t*>(bits));
    // GDI is flushed so its pending work on the section is done before the handle is handed over.
    GdiFlush();
    return {bitmap.release(), TWCC_SUCCESS};
}

}  // namespace

NativeImage MakeNativeImage(const ScanSettings& settings, const PageContent& content,
                            NativeForm form) {
    DibLayout layout;
    if (!LayoutPage(settings, &layout)) return {0, TWCC_LOWMEMORY};
    return form == NativeForm::GlobalDib ? GlobalDib(layout, settings, content)
                                         : BitmapHandle(layout, settings, content);
}

}  // namespace vscanner
