// Ordinal 200: a page written while its rows arrive. The page's description
// and settings are checked here; the core writes it as any library image,
// its rows fetched through a window (row_feed.h).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "call_arguments.h"
#include "imvara.h"
#include "row_feed.h"
#include "win32_files.h"
#include "writer.h"

namespace {

// An entry counts as gray when its red, green and blue bytes are equal; rgbReserved is not
// compared.
bool IsGrayEntry(const RGBQUAD& entry) {
    return entry.rgbRed == entry.rgbGreen && entry.rgbGreen == entry.rgbBlue;
}

// The page as the core's image: kind, sizes, palette (R, G, B, 0 entries in
// palette), and for an all-gray palette the gray level of each index.
bool ReadPage(const ImvStreamPage& page, imvara::ImageView* view, std::uint8_t* palette,
              std::uint8_t* grayOf, bool* mapsGray) {
    // Width and height are checked against 1 before the unsigned casts, so the casts only see
    // positive values; any flag bit other than IMV_STREAM_BLUE_FIRST refuses the page.
    if (page.width < 1 || page.height < 1 || std::uint32_t(page.width) > imvara::kMaxSide ||
        std::uint32_t(page.height) > imvara::kMaxSide || (page.flags & ~IMV_STREAM_BLUE_FIRST))
        return false;
    view->width = std::uint32_t(page.width);
    view->height = std::uint32_t(page.height);
    // Zero or negative resolutions are written as 0.
    view->xDotsPerMeter = page.xDotsPerMeter > 0 ? page.xDotsPerMeter : 0;
    view->yDotsPerMeter = page.yDotsPerMeter > 0 ? page.yDotsPerMeter : 0;
    view->blueFirst = (page.flags & IMV_STREAM_BLUE_FIRST) != 0;
    view->palette = palette;
    *mapsGray = false;
    const LONG colours = page.colourCount;
    switch (page.bitsPerPixel) {
    case 1: {
        // A 1-bit page needs exactly one black and one white entry, in either order:
        // (255,255,255),(0,0,0) passes, while (0,0,0),(128,128,128) fails.
        if (colours != 2) return false;
        const RGBQUAD &zero = page.colours[0], &one = page.colours[1];
        const bool blackWhite =
            IsGrayEntry(zero) && IsGrayEntry(one) &&
            ((zero.rgbRed == 0 && one.rgbRed == 255) || (zero.rgbRed == 255 && one.rgbRed == 0));
        if (!blackWhite) return false;
        view->kind = imvara::PixelKind::Bilevel;
        view->paletteCount = 2;
        break;
    }
    case 8: {
        if (colours < 1 || colours > 256) return false;
        bool allGray = true;
        // A single non-gray entry among up to 256 makes the whole page a palette page.
        for (LONG i = 0; i < colours; ++i) allGray = allGray && IsGrayEntry(page.colours[i]);
        view->kind = allGray ? imvara::PixelKind::Gray : imvara::PixelKind::Palette;
        // A gray page carries no palette; its index-to-level mapping goes through grayOf instead.
        view->paletteCount = allGray ? 0 : std::uint32_t(colours);
        if (allGray) {
            // Indices past the table show black, as a bitmap's do.
            *mapsGray = true;
            // With 4 entries of levels 0, 85, 170 and 255, grayOf[0..3] takes those levels and
            // grayOf[4..255] is 0.
            for (int i = 0; i < 256; ++i) grayOf[i] = i < colours ? page.colours[i].rgbRed : 0;
        }
        break;
    }
    case 24:
        if (colours != 0) return false;
        view->kind = imvara::PixelKind::Rgb;
        view->paletteCount = 0;
        break;
    default: return false;
    }
    // Bilevel and palette pages copy their entries as R, G, B, 0, so entry i starts at byte 4*i;
    // 256 entries fill the 1024-byte buffer exactly.
    for (std::uint32_t i = 0; i < view->paletteCount; ++i) {
        palette[4 * i] = page.colours[i].rgbRed;
        palette[4 * i + 1] = page.colours[i].rgbGreen;
        palette[4 * i + 2] = page.colours[i].rgbBlue;
        palette[4 * i + 3] = 0;
    }
    view->bitsPerPixel = std::uint32_t(page.bitsPerPixel);
    view->stride = std::uint32_t(imvara::RowStride(view->width, view->bitsPerPixel));
    return true;
}

}  // namespace

extern "C" int WINAPI ImvWriteStreamed(const wchar_t* fileName, const ImvStreamPage* page,
                                       const ImvStreamSettings* settings, ImvRowFiller fill,
                                       void* context) {
    try {
        // Every pointer is checked before any of them is read.
        if (!fileName || !page || !settings || !fill) return ImvErrorBadArgument;
        std::wstring name;
        if (!imvara::ReadName(fileName, &name)) return ImvErrorBadArgument;
        imvara::WriteRequest request;
        imvara::ImageView view;
        // The palette is zeroed, but grayOf is filled only when ReadPage finds an all-gray
        // palette.
        std::uint8_t palette[256 * 4] = {};
        std::uint8_t grayOf[256];
        bool mapsGray = false;
        if (!imvara::ReadWriteArguments(settings->writeMode, settings->position, settings->format,
                                        settings->quality, &request) ||
            !ReadPage(*page, &view, palette, grayOf, &mapsGray))
            return ImvErrorBadArgument;
        imvara::StreamedRows rows(
            view,
            [fill, context](std::uint32_t first, std::uint32_t count, std::uint8_t* at,
                            std::size_t stride) {
                // The host's BOOL becomes bool, and the stride is narrowed to UINT for the C
                // callback.
                return fill(context, first, count, at, UINT(stride)) != FALSE;
            },
            mapsGray ? grayOf : nullptr);
        // The view points at rows on this stack frame, so rows must outlive WriteImage below.
        view.feed = &rows;
        // BMP files hold their rows bottom row first: no page of them
        // streams.
        const imvara::FormatCode format = request.format == imvara::FormatCode::ByExtension
                                              ? imvara::FormatForName(name)
                                              : request.format;
        if (imvara::ContainerOf(format) == imvara::Container::Bmp) return ImvErrorBadArgument;
        imvara::Win32FileSystem files;
        return int(imvara::WriteImage(files, name, view, request));
    } catch (const std::bad_alloc&) {
        // Allocation failure maps to ImvErrorNoMemory, and any other exception to
        // ImvErrorWriteFailed, so none crosses the C boundary.
        return ImvErrorNoMemory;
    } catch (...) {
        return ImvErrorWriteFailed;
    }
}
