// Buffered memory transfers written into the file as the strips arrive
// (image library ordinal 200): the page never exists whole in memory.
#pragma once

#include <cstdint>

#include "imvara.h"
#include "pagorin.h"

namespace pagorin {

using StreamWriter = int(WINAPI*)(const wchar_t*, const ImvStreamPage*, const ImvStreamSettings*,
                                  ImvRowFiller, void*);

// Ordinal 200 of the loaded image library, looked up at run time; null with
// a library that has only the five ordinals the native path needs.
StreamWriter FindStreamWriter() noexcept;

// What one streamed page came to.
struct StreamedOutcome {
    TW_UINT16 result = TWRC_FAILURE;  // the source's last return code; TWRC_XFERDONE: page whole
    TW_UINT32 reason = 0;             // 0 saved, ScnSkippedBlank, or why it was not saved
    bool fallBack = false;  // the library takes this page only whole: nothing was transferred
};

// The whole memory transfer of one image into name, as the settings say.
// blankLevel: ScnBlankSkipOff, or the level at which a blank page is
// dropped (then no file is made or changed and the reason is
// ScnSkippedBlank). A source's own failure or cancel gives its return code
// and reason 0; a page the library refuses (past the page, out of order,
// impossible sizes) gives ScnFailBadImage; a failed write the library's
// reason. In every case but 0 the document is as it was.
StreamedOutcome StreamByMemory(SourceHandle* source, StreamWriter write, const wchar_t* name,
                               const ImvStreamSettings& settings, std::int32_t blankLevel) noexcept;

}  // namespace pagorin
