// What the writing ordinals check alike of their caller's arguments: the
// file's name, and the write mode, position, format and quality given as
// plain numbers.
#pragma once

#include <cwchar>
#include <string>

#include "imvara.h"
#include "writer.h"

namespace imvara {

// Longest name accepted, in UTF-16 units (the Win32 long-path limit).
constexpr std::size_t kMostNameUnits = 32767;

// The caller's name, read no further than the limit; false for none, an
// empty one or one past the limit.
inline bool ReadName(const wchar_t* fileName, std::wstring* name) {
    if (!fileName) return false;
    const std::size_t length = wcsnlen(fileName, kMostNameUnits + 1);
    if (length == 0 || length > kMostNameUnits) return false;
    name->assign(fileName, length);
    return true;
}

// ImvReplace, ImvAppend or ImvInsert at a position from 0, a known format
// code and a quality from 1 to 100 into *request; false for anything else.
inline bool ReadWriteArguments(int writeMode, int position, int format, int quality,
                               WriteRequest* request) {
    switch (writeMode) {
    case ImvReplace: request->mode = WriteMode::Replace; break;
    case ImvAppend: request->mode = WriteMode::Append; break;
    case ImvInsert:
        if (position < 0) return false;
        request->mode = WriteMode::Insert;
        request->position = static_cast<std::uint32_t>(position);
        break;
    default: return false;
    }
    if (!IsKnownFormatCode(format) || quality < 1 || quality > 100) return false;
    request->format = static_cast<FormatCode>(format);
    request->quality = quality;
    return true;
}

}  // namespace imvara
