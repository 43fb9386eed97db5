// The image of one native transfer: a DIB in global memory, as the standard
// asks, or - as some real sources do - a bitmap handle of a DIB section.
#pragma once

#include "feeder.h"
#include "page_renderer.h"
#include "pagorin_twain.h"

namespace vscanner {

struct NativeImage {
    TW_HANDLE handle = nullptr;  // null when the image could not be made
    TW_UINT16 condition = TWCC_SUCCESS;
};

enum class NativeForm { GlobalDib, BitmapHandle };

NativeImage MakeNativeImage(const ScanSettings& settings, const PageContent& content,
                            NativeForm form);

}  // namespace vscanner
