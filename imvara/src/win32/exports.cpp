// The library's exports: the thin Win32 edge over the codec core. Global
// memory, wide names and the variable argument list end here; the core sees
// checked views and plain values. Nothing escapes as an exception.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "call_arguments.h"
#include "dib.h"
#include "imvara.h"
#include "inspect.h"
#include "unique_handle.h"
#include "win32_files.h"
#include "writer.h"

using imvara::Result;
using pagorin::GlobalLockGuard;
using pagorin::UniqueGlobal;

namespace {

constexpr int kMostSettings = 8;

int Code(Result result) {
    return static_cast<int>(result);
}

// The tagged settings of ImvWriteFile, read strictly: each tag once, each
// value in range, nothing unknown.
bool ReadSettings(int settingCount, va_list arguments, imvara::WriteRequest* request) {
    if (settingCount < 0 || settingCount > kMostSettings) return false;
    bool seenMode = false, seenFormat = false, seenQuality = false;
    for (int i = 0; i < settingCount; ++i) {
        const DWORD tag = va_arg(arguments, DWORD);
        if (tag == IMV_TAG_WRITE_MODE && !seenMode) {
            seenMode = true;
            const int mode = va_arg(arguments, int);
            if (mode == ImvReplace) {
                request->mode = imvara::WriteMode::Replace;
            } else if (mode == ImvAppend) {
                request->mode = imvara::WriteMode::Append;
            } else if (mode == ImvInsert) {
                request->mode = imvara::WriteMode::Insert;
                const int position = va_arg(arguments, int);
                if (position < 0) return false;
                request->position = static_cast<std::uint32_t>(position);
            } else {
                return false;
            }
        } else if (tag == IMV_TAG_FORMAT && !seenFormat) {
            seenFormat = true;
            const int format = va_arg(arguments, int);
            if (!imvara::IsKnownFormatCode(format)) return false;
            request->format = static_cast<imvara::FormatCode>(format);
        } else if (tag == IMV_TAG_QUALITY && !seenQuality) {
            seenQuality = true;
            const int quality = va_arg(arguments, int);
            if (quality < 1 || quality > 100) return false;
            request->quality = quality;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int WINAPI ImvStartup(int reserved, int interfaceVersion) {
    return reserved == 0 && interfaceVersion == IMVARA_INTERFACE_VERSION ? ImvOk
                                                                         : ImvErrorUnknownInterface;
}

extern "C" int WINAPI ImvShutdown() {
    return ImvOk;
}

extern "C" int WINAPI ImvImportDib(HGLOBAL dib, HGLOBAL* imageOut) {
    try {
        if (!imageOut) return ImvErrorBadArgument;
        *imageOut = nullptr;
        if (!dib) return ImvErrorBadBitmap;
        GlobalLockGuard source(dib);
        if (!source) return ImvErrorBadBitmap;
        imvara::DibLayout layout;
        const auto* bytes = source.as<const std::uint8_t>();
        if (!imvara::CheckDib(bytes, source.size(), &layout)) return ImvErrorBadBitmap;
        // Rows that serve as they are stay in the bitmap: the library image
        // is its header and palette, and the caller frees it before the
        // bitmap. Others are converted into a block of their own.
        const bool referToRows = imvara::RowsServeAsTheyAre(bytes, layout);
        UniqueGlobal image(GlobalAlloc(
            GMEM_MOVEABLE, referToRows ? imvara::BitmapRowsImageSize(layout) : layout.outSize));
        if (!image) return ImvErrorNoMemory;
        {
            GlobalLockGuard target(image.get());
            if (!target) return ImvErrorNoMemory;
            if (referToRows) {
                imvara::MakeBitmapRowsImage(bytes, layout, reinterpret_cast<std::uintptr_t>(dib),
                                            target.as<std::uint8_t>());
            } else {
                imvara::ConvertDib(bytes, layout, target.as<std::uint8_t>());
            }
        }
        *imageOut = image.release();
        return ImvOk;
    } catch (...) {
        return ImvErrorNoMemory;
    }
}

extern "C" int __cdecl ImvWriteFile(const wchar_t* fileName, HGLOBAL image, int settingCount, ...) {
    imvara::WriteRequest request;
    va_list arguments;
    va_start(arguments, settingCount);
    const bool settingsRead = ReadSettings(settingCount, arguments, &request);
    va_end(arguments);
    try {
        std::wstring name;
        if (!settingsRead || !imvara::ReadName(fileName, &name) || !image)
            return ImvErrorBadArgument;
        // A handle that is not a library image (freed, foreign, a raw
        // bitmap) fails before any file is touched.
        if (GlobalSize(image) == 0) return ImvErrorBadArgument;
        GlobalLockGuard block(image);
        imvara::ImageView view;
        imvara::BitmapRows rows;
        if (!block ||
            !imvara::ParseLibraryImage(block.as<const std::uint8_t>(), block.size(), &view, &rows))
            return ImvErrorBadArgument;
        // An image whose rows stay in its bitmap: the bitmap is locked for
        // the call and checked again, since the caller may have freed or
        // resized it since.
        std::optional<GlobalLockGuard> bitmap;
        if (rows.handle != 0) {
            const auto value = static_cast<std::uintptr_t>(rows.handle);
            if (value != rows.handle) return ImvErrorBadArgument;  // not a handle of this process
            const HGLOBAL handle = reinterpret_cast<HGLOBAL>(value);
            if (GlobalSize(handle) == 0) return ImvErrorBadArgument;
            bitmap.emplace(handle);
            if (!*bitmap || !imvara::ViewBitmapRows(bitmap->as<const std::uint8_t>(),
                                                    bitmap->size(), rows, &view))
                return ImvErrorBadArgument;
        }
        imvara::Win32FileSystem files;
        return Code(imvara::WriteImage(files, name, view, request));
    } catch (const std::bad_alloc&) {
        return ImvErrorNoMemory;
    } catch (...) {
        return ImvErrorWriteFailed;
    }
}

extern "C" int WINAPI ImvInspectFile(const wchar_t* fileName, ImvFileInfo* info) {
    try {
        std::wstring name;
        if (!imvara::ReadName(fileName, &name) || !info) return ImvErrorBadArgument;
        imvara::Win32FileSystem files;
        imvara::FileInfo found;
        const Result result = imvara::InspectFileByName(files, name, &found);
        if (result != Result::Ok) return Code(result);
        std::memset(info, 0, sizeof *info);
        info->format = found.format;
        info->width = found.width;
        info->height = found.height;
        info->bitsPerPixel = found.bitsPerPixel;
        info->xDotsPerMeter = found.xDotsPerMeter;
        info->yDotsPerMeter = found.yDotsPerMeter;
        info->fileSize = found.fileSize > 0xFFFFFFFFull ? 0xFFFFFFFFul : DWORD(found.fileSize);
        info->imageCount = found.imageCount;
        return ImvOk;
    } catch (...) {
        return ImvErrorNoMemory;
    }
}
