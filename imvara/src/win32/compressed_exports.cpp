// The exports for pages a scanner sent compressed: the page record read and
// checked here, the core does the rest. Nothing escapes as an exception.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "call_arguments.h"
#include "compressed_page.h"
#include "imvara.h"
#include "unique_handle.h"
#include "win32_files.h"

using imvara::Result;
using pagorin::GlobalLockGuard;
using pagorin::UniqueGlobal;

namespace {

// The record as the core takes it; false for one that cannot be a page.
bool ReadPage(const ImvCompressedPage* record, imvara::CompressedPage* page) {
    // A structSize at least this record's size is accepted, so a longer record passes as well.
    if (!record || record->structSize < sizeof(ImvCompressedPage) || !record->data ||
        record->dataBytes == 0 || record->width <= 0 || record->height <= 0)
        return false;
    // Only three pairings are pages: JPEG at 8 bits is gray, JPEG at 24 bits is colour, Group 4 at
    // 1 bit is black and white.
    if (record->coding == ImvCodingJpeg && record->bitsPerPixel == 8) {
        page->kind = imvara::PixelKind::Gray;
    } else if (record->coding == ImvCodingJpeg && record->bitsPerPixel == 24) {
        page->kind = imvara::PixelKind::Rgb;
    } else if (record->coding == ImvCodingGroup4 && record->bitsPerPixel == 1) {
        page->kind = imvara::PixelKind::Bilevel;
    } else {
        return false;
    }
    // The coding is carried over as its number.
    page->coding = static_cast<imvara::PageCoding>(record->coding);
    page->width = static_cast<std::uint32_t>(record->width);
    page->height = static_cast<std::uint32_t>(record->height);
    page->xDotsPerMeter = record->xDotsPerMeter;
    page->yDotsPerMeter = record->yDotsPerMeter;
    page->data = record->data;
    page->size = record->dataBytes;
    return true;
}

int CodeOf(Result result) {
    // A stream that is not what it claims is a bad image to the caller.
    return result == Result::BadArgument ? ImvErrorBadBitmap : static_cast<int>(result);
}

}  // namespace

extern "C" int WINAPI ImvWriteCompressed(const wchar_t* fileName, const ImvCompressedPage* record,
                                         int writeMode, int position, int format, int quality) {
    try {
        std::wstring name;
        imvara::WriteRequest request;
        // Name and argument faults are reported before the record is looked at, so they win over a
        // bad page.
        if (!imvara::ReadName(fileName, &name) ||
            !imvara::ReadWriteArguments(writeMode, position, format, quality, &request))
            return ImvErrorBadArgument;
        imvara::CompressedPage page;
        if (!ReadPage(record, &page)) return ImvErrorBadBitmap;
        imvara::Win32FileSystem files;
        return CodeOf(imvara::WriteCompressedPage(files, name, page, request));
    } catch (const std::bad_alloc&) {
        return ImvErrorNoMemory;
    } catch (...) {
        return ImvErrorWriteFailed;
    }
}

extern "C" int WINAPI ImvDecodeCompressed(const ImvCompressedPage* record, HGLOBAL* dibOut) {
    try {
        if (!dibOut) return ImvErrorBadArgument;
        *dibOut = nullptr;
        imvara::CompressedPage page;
        if (!ReadPage(record, &page)) return ImvErrorBadBitmap;
        imvara::DecodedPage decoded;
        const Result result = imvara::DecodeCompressedPage(page, &decoded);
        if (result != Result::Ok) return CodeOf(result);
        const imvara::ImageView& view = decoded.view;
        // 24-bit pages have no colour table, 8-bit ones 256 entries and 1-bit ones 2; an 8-bit
        // header is 40 + 256 * 4 = 1064 bytes.
        const std::uint32_t colours = view.bitsPerPixel == 24 ? 0 : 1u << view.bitsPerPixel;
        const std::size_t header = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD);
        const std::size_t pixels = std::size_t(view.stride) * view.height;
        UniqueGlobal dib(GlobalAlloc(GMEM_MOVEABLE, header + pixels));
        if (!dib) return ImvErrorNoMemory;
        {
            GlobalLockGuard lock(dib.get());
            if (!lock) return ImvErrorNoMemory;
            auto* info = lock.as<BITMAPINFO>();
            std::memset(info, 0, header);
            info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info->bmiHeader.biWidth = LONG(view.width);
            info->bmiHeader.biHeight = LONG(view.height);
            info->bmiHeader.biPlanes = 1;
            info->bmiHeader.biBitCount = WORD(view.bitsPerPixel);
            info->bmiHeader.biCompression = BI_RGB;
            info->bmiHeader.biSizeImage = DWORD(pixels);
            info->bmiHeader.biXPelsPerMeter = view.xDotsPerMeter;
            info->bmiHeader.biYPelsPerMeter = view.yDotsPerMeter;
            info->bmiHeader.biClrUsed = colours;
            // Black and white as a bitmap has it: 0 black, 1 white.
            for (std::uint32_t i = 0; i < colours; ++i) {
                const BYTE level = colours == 2 ? BYTE(i ? 255 : 0) : BYTE(i);
                info->bmiColors[i] = RGBQUAD{level, level, level, 0};
            }
            std::uint8_t* rows = lock.as<std::uint8_t>() + header;
            for (std::uint32_t y = 0; y < view.height; ++y) {
                const std::uint8_t* from = view.Row(y);
                // The bitmap stores rows bottom-up, so row 0 of the page goes to the last row.
                std::uint8_t* to = rows + std::size_t(view.stride) * (view.height - 1 - y);
                if (view.bitsPerPixel == 24) {
                    for (std::uint32_t x = 0; x < view.width; ++x) {
                        // Red and blue change places, as the bitmap keeps each pixel blue first.
                        to[3 * x] = from[3 * x + 2];
                        to[3 * x + 1] = from[3 * x + 1];
                        to[3 * x + 2] = from[3 * x];
                    }
                } else if (view.bitsPerPixel == 1) {
                    // The decoded page's set bit is black.
                    for (std::uint32_t i = 0; i < view.stride; ++i) to[i] = ~from[i];
                    // Only a width that is not a whole number of 32-bit units leaves padding after
                    // the last pixel.
                    const std::uint32_t bits = view.width % 32;
                    if (bits) {
                        // The bits past the last pixel stay clear, as in any bitmap.
                        const std::uint32_t last = (view.width + 7) / 8;
                        if (view.width % 8)
                            to[last - 1] &= std::uint8_t(0xFF00u >> (view.width % 8));
                        for (std::uint32_t i = last; i < view.stride; ++i) to[i] = 0;
                    }
                } else {
                    std::memcpy(to, from, view.stride);
                }
            }
        }
        *dibOut = dib.release();
        return ImvOk;
    } catch (const std::bad_alloc&) {
        return ImvErrorNoMemory;
    } catch (...) {
        return ImvErrorNoMemory;
    }
}
